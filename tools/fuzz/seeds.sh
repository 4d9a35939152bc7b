#!/usr/bin/env bash
# Writes the seeds of a fuzz target into a folder, and runs a program over
# that folder when one is given:
#   tools/fuzz/seeds.sh TARGET FOLDER [PROGRAM [ARGUMENT...]]
# The run scripts seed their corpora so; the test build's tests run each
# target over its seeds so.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
target=${1:?the fuzz target}
out=${2:?the folder}
shift 2
mkdir -p "$out"
key=0123456789abcdefghij
case $target in
  http_reply_fuzzer)
    printf 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x\r\nhello\r\n0\r\n\r\n' \
      >"$out/seed-chunked"
    printf 'HTTP/1.1 +0200 OK\r\nContent-Length: 2\r\n\r\n{}' >"$out/seed-plain"
    ;;
  extension_messages_fuzzer)
    # A native call with a raw body (granted: the command echoes it), a JSON
    # call, a posted text, and deep, large and wide payloads, serialised by
    # GLib itself.
    /usr/bin/python3 - "$out" "$key" <<'PY'
import sys
from gi.repository import GLib
out, key = sys.argv[1:3]
url = "https://kiv.example/pdf"
def form(cmd, payload, key=key):
    return ('{"cmd":"%s","callback":1,"error":2,"options":{"headers":{},'
            '"customProtocolIpcBlocked":false},"payload":%s,"kivInvokeKey":"%s"}'
            % (cmd, payload, key)).encode()
def seed(name, mode, kind, type_, values, region=b""):
    params = bytes(GLib.Variant(type_, values).get_data_as_bytes().get_data())
    units = (len(region) + 15) // 16
    with open(out + "/seed-" + name, "wb") as f:
        f.write(bytes([mode, kind, units >> 8, units & 255]) + len(params).to_bytes(3, "big")
                + params + region)
seed("raw", 0b0110, 0, "(aystbt)", (form("kiv_write", "null"), url, 7, True, 5), b"hello")
seed("json", 0b0110, 0, "(aystbt)", (form("kiv_list", '{"dir":""}'), url, 7, False, 0))
seed("post", 0b0001, 1, "(ayst)", (form("kiv_list", '{"dir":""}'), url, 7))
# A NUL after the form, which makes it no form.
seed("nul", 0b0001, 1, "(ayst)", (form("kiv_list", '{"dir":""}') + b"\0{", url, 7))
# Deep and large payloads with a wrong key, dropped after reading; wide ones
# without the key and with it, read and built.
wrong = "wrongwrongwrongwrong"
seed("deep", 0b0001, 1, "(ayst)", (form("kiv_list", "[" * 5000 + "]" * 5000, wrong), url, 7))
seed("large", 0b0110, 0, "(aystbt)",
     (form("kiv_list", "[" + "1," * 30000 + "1]", wrong), url, 7, False, 0))
wide = "[" + "{}," * 30000 + "{}]"
seed("wide", 0b0001, 1, "(ayst)", (form("kiv_list", wide, wrong), url, 7))
seed("wide-key", 0b0001, 1, "(ayst)", (form("kiv_list", wide), url, 7))
PY
    ;;
  exec_line_fuzzer)
    printf 'handler %%f' >"$out/seed-plain"
    printf '"/opt/my apps/h\\"x\\\\" --run %%U "C:\\dir" '"'"'a b'"'"' a\\ b %%i %%c %%k 100%%%% "%%d"' \
      >"$out/seed-quotes"
    ;;
  package_kind_fuzzer)
    printf '!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n' \
      >"$out/seed-deb"
    printf 'PK\003\004' >"$out/seed-zip"
    printf 'MZ' >"$out/seed-exe"
    printf '\320\317\021\340\241\261\032\341' >"$out/seed-msi"
    ;;
  announcement_fuzzer)
    printf '\000{"version":"v1.3.0-rc.1+b","notes":"n","pub_date":"2025-02-01T10:00:00.5+01:00","platforms":{"linux-x86_64-deb":{"url":"u","signature":"s"},"linux-x86_64":{"url":"v","signature":"t"}}}' \
      >"$out/seed-platforms"
    printf '\000{"version":"2.0.0","url":"u","signature":"s","pub_date":null}' >"$out/seed-top"
    printf '\0012025-01-31T12:00:00Z' >"$out/seed-date"
    ;;
  step_reader_fuzzer)
    # The sample models' first kilobytes.
    for model in "$root"/tests/data/ifc/*.ifc; do
      [ -f "$model" ] && head -c 3000 "$model" >"$out/seed-$(basename "$model")"
    done
    printf "ISO-10303-21;\nDATA;\n#12= IfcWall ('a''b;',#5,(#6,#7),\$,#8);\n/* #1=X(#2); */#3=Y(#4\n" \
      >"$out/seed-lexical"
    ;;
  split_fuzzer)
    # Any bytes drive its model generator.
    printf 'seed' >"$out/seed-short"
    head -c 512 "$root/tests/data/ifc/duplex.ifc" >"$out/seed-bytes"
    ;;
  bridge_fuzz)
    # The same seeds as the plain build's own (see bridge_fuzz.cpp).
    printf '\0{"cmd":"kiv_list","callback":1,"error":2,"options":{"headers":{"x-kiv-at":"0"},"customProtocolIpcBlocked":true},"payload":{"dir":""},"kivInvokeKey":"%s"}' \
      "$key" >"$out/seed-object"
    printf '\0["__kiv_channel_data",1,2,[1,2,3],{"headers":{"x-kiv-channel-id":"0"}},"%s"]' \
      "$key" >"$out/seed-array"
    printf '\1POST\nipc://localhost/kiv_list\nContent-Type: application/json\nx-kiv-callback: 1\nx-kiv-error: +2\nx-kiv-invoke-key: %s\nOrigin: https://kiv.example\n\n{"dir":""}' \
      "$key" >"$out/seed-ipc"
    printf '\2{"cmd":"kiv_write","callback":1,"error":2,"options":{"headers":{"x-kiv-at":"0"}},"payload":null,"kivInvokeKey":"%s"}\0raw' \
      "$key" >"$out/seed-native"
    # Expanded: 50,000 levels with the key and without, on each road, and a
    # quarter of a megabyte of numbers.
    printf '\4\303\120{"cmd":"kiv_list","callback":1,"error":2,"payload":\0[\0\0]\0,"kivInvokeKey":"%s"}' \
      "$key" >"$out/seed-deep-message"
    printf '\6\303\120["kiv_list",1,2,\0{"a":\0{}\0}\0,null,"wrong"]' >"$out/seed-deep-native"
    printf '\5\303\120POST\nipc://localhost/kiv_list\nContent-Type: application/json\nx-kiv-callback: 1\nx-kiv-error: 2\nx-kiv-invoke-key: %s\nOrigin: https://kiv.example\n\n\0[\0\0]\0' \
      "$key" >"$out/seed-deep-ipc"
    # (printf reads "\0" and the digits after it as one octal number: %b keeps them apart.)
    printf '\4\377\377{"cmd":"kiv_write","callback":1,"error":2,"payload":[%b255,%b0%b%b],"kivInvokeKey":"%s"}' \
      '\0' '\0' '\0' '\0' "$key" >"$out/seed-numbers"
    # Expanded: 50,000 empty objects beside the payload without the key, and
    # in the payload and 50,000 headers of one name in two spellings with it
    # (the channel-data command needs no grant, so its headers are taken; its
    # payload is never built).
    printf '\4\303\120{"cmd":"kiv_list","callback":1,"error":2,"payload":{},"x":[%b{},%b{}%b%b],"kivInvokeKey":"wrong"}' \
      '\0' '\0' '\0' '\0' >"$out/seed-wide-message"
    printf '\6\303\120["__kiv_channel_data",1,2,[%b{},%b{}%b%b],null,"%s"]' \
      '\0' '\0' '\0' '\0' "$key" >"$out/seed-wide-native"
    printf '\4\303\120{"cmd":"__kiv_channel_data","callback":1,"error":2,"payload":{},"options":{"headers":{%b"X-Kiv-Channel-Id":"1","x-kiv-channel-id":"2",%b"z":"1"%b%b}},"kivInvokeKey":"%s"}' \
      '\0' '\0' '\0' '\0' "$key" >"$out/seed-wide-headers"
    ;;
  *)
    echo "no seeds for $target" >&2
    exit 2
    ;;
esac
if (($#)); then "$@" "$out"; fi
