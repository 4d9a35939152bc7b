#!/usr/bin/env bash
# Builds the fuzz target of the extension messages with clang's libFuzzer and
# runs it:  tools/fuzz/run_extension.sh [seconds] [max_len]   (default 60, 65536)
# The corpus grows in build-fuzz/extension-corpus; crashes land in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
max_len=${2:-65536}
cxx=clang++-16
# libstdc++ 12 offers <expected> only to a compiler that announces C++20
# concepts in full; clang 16 builds it when told so (see run.sh).
flags=(-std=c++2b -Wno-macro-redefined -D__cpp_concepts=202002L
       -O1 -g -fsanitize=fuzzer,address,undefined)
out=build-fuzz
mkdir -p "$out/extension-corpus"
# shellcheck disable=SC2046
"$cxx" "${flags[@]}" -Isrc $(pkg-config --cflags glib-2.0 icu-uc) \
  tools/fuzz/extension_messages_fuzzer.cpp \
  src/shell/{extension_calls,region_cache,bridge,ipc_request,post_message,http_text,url,url_pattern,grants,invoke_key}.cpp \
  src/common/{json,utf8,reply,headers,command_error}.cpp \
  src/platform/{os_error,random,shared_region,memory,files}_linux.cpp \
  $(pkg-config --libs glib-2.0 icu-uc) -o "$out/extension_messages_fuzzer"
# Seeds: a native call with a raw body (granted: the command echoes it), a
# JSON call, a posted text, and deep and large payloads, serialised by GLib
# itself.
/usr/bin/python3 - "$out/extension-corpus" <<'PY'
import sys
from gi.repository import GLib
key = "0123456789abcdefghij"
url = "https://kiv.example/pdf"
def form(cmd, payload):
    return ('{"cmd":"%s","callback":1,"error":2,"options":{"headers":{},'
            '"customProtocolIpcBlocked":false},"payload":%s,"kivInvokeKey":"%s"}' % (cmd, payload, key))
def seed(name, mode, kind, type_, values, region=b""):
    params = bytes(GLib.Variant(type_, values).get_data_as_bytes().get_data())
    units = (len(region) + 15) // 16
    with open(sys.argv[1] + "/seed-" + name, "wb") as f:
        f.write(bytes([mode, kind, units >> 8, units & 255]) + len(params).to_bytes(3, "big")
                + params + region)
seed("raw", 0b0110, 0, "(sstbt)", (form("kiv_write", "null"), url, 7, True, 5), b"hello")
seed("json", 0b0110, 0, "(sstbt)", (form("kiv_list", '{"dir":""}'), url, 7, False, 0))
seed("post", 0b0001, 1, "(sst)", (form("kiv_list", '{"dir":""}'), url, 7))
# Deep and large payloads, with a wrong key: dropped after reading.
wrong = form("kiv_list", "%s").replace(key, "wrongwrongwrongwrong")
seed("deep", 0b0001, 1, "(sst)", (wrong % ("[" * 5000 + "]" * 5000), url, 7))
seed("large", 0b0110, 0, "(sstbt)", (wrong % ("[" + "1," * 30000 + "1]"), url, 7, False, 0))
PY
cd "$out"
./extension_messages_fuzzer -max_total_time="$seconds" -max_len="$max_len" extension-corpus
