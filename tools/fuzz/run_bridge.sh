#!/usr/bin/env bash
# Builds the bridge's fuzz target with clang's libFuzzer and runs it: the
# message-channel form, the native road's message and the custom protocol.
#   tools/fuzz/run_bridge.sh [seconds]     (default 60)
# The corpus grows in build-fuzz/bridge-corpus; crashes land in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
cxx=clang++-16
# libstdc++ 12 offers <expected> only to a compiler that announces C++20
# concepts in full; clang 16 builds it when told so (see run.sh).
flags=(-std=c++2b -Wno-macro-redefined -D__cpp_concepts=202002L -DKIV_LIBFUZZER
       -O1 -g -fsanitize=fuzzer,address,undefined)
out=build-fuzz
mkdir -p "$out/bridge-corpus"
# shellcheck disable=SC2046
"$cxx" "${flags[@]}" -Isrc $(pkg-config --cflags glib-2.0 icu-uc) \
  tools/fuzz/bridge_fuzz.cpp \
  src/shell/{bridge,ipc_request,post_message,page_json,http_text,url,url_pattern,grants,invoke_key}.cpp \
  src/common/{json,utf8,reply,headers,command_error}.cpp src/platform/{os_error,random}_linux.cpp \
  $(pkg-config --libs glib-2.0 icu-uc) -o "$out/bridge_fuzz"
key=0123456789abcdefghij
printf '\0{"cmd":"kiv_list","callback":1,"error":2,"options":{"headers":{"x-kiv-at":"0"},"customProtocolIpcBlocked":true},"payload":{"dir":""},"kivInvokeKey":"%s"}' \
  "$key" > "$out/bridge-corpus/seed-object"
printf '\0["__kiv_channel_data",1,2,[1,2,3],{"headers":{"x-kiv-channel-id":"0"}},"%s"]' \
  "$key" > "$out/bridge-corpus/seed-array"
printf '\1POST\nipc://localhost/kiv_list\nContent-Type: application/json\nx-kiv-callback: 1\nx-kiv-error: +2\nx-kiv-invoke-key: %s\nOrigin: https://kiv.example\n\n{"dir":""}' \
  "$key" > "$out/bridge-corpus/seed-ipc"
printf '\2{"cmd":"kiv_write","callback":1,"error":2,"options":{"headers":{"x-kiv-at":"0"}},"payload":null,"kivInvokeKey":"%s"}\0raw' \
  "$key" > "$out/bridge-corpus/seed-native"
# Expanded seeds (see bridge_fuzz.cpp): 50,000 levels with the key and
# without, on each road, and a quarter of a megabyte of numbers.
printf '\4\303\120{"cmd":"kiv_list","callback":1,"error":2,"payload":\0[\0\0]\0,"kivInvokeKey":"%s"}' \
  "$key" > "$out/bridge-corpus/seed-deep-message"
printf '\6\303\120["kiv_list",1,2,\0{"a":\0{}\0}\0,null,"wrong"]' > "$out/bridge-corpus/seed-deep-native"
printf '\5\303\120POST\nipc://localhost/kiv_list\nContent-Type: application/json\nx-kiv-callback: 1\nx-kiv-error: 2\nx-kiv-invoke-key: %s\nOrigin: https://kiv.example\n\n\0[\0\0]\0' \
  "$key" > "$out/bridge-corpus/seed-deep-ipc"
# (printf reads "\0" and the digits after it as one octal number: %b keeps them apart.)
printf '\4\377\377{"cmd":"kiv_write","callback":1,"error":2,"payload":[%b255,%b0%b%b],"kivInvokeKey":"%s"}' \
  '\0' '\0' '\0' '\0' "$key" > "$out/bridge-corpus/seed-numbers"
cd "$out"
./bridge_fuzz -max_total_time="$seconds" -max_len=4096 bridge-corpus
