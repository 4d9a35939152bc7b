#!/usr/bin/env bash
# Builds the reply-reading fuzz target with clang's libFuzzer and runs it.
#   tools/fuzz/run.sh [seconds]     (default 60)
# The corpus grows in build-fuzz/corpus; crashes land in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
# libstdc++ 12 offers <expected> only to a compiler that announces C++20
# concepts in full. Clang 16 implements what it needs (conditionally trivial
# destructors) but announces less, so it is told; clang 14 cannot build it.
probe='#include <expected>
#include <string>
std::expected<std::string, std::string> e;'
cxx=""
flags=()
for candidate in clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
  command -v "$candidate" >/dev/null || continue
  for extra in "" "-Wno-macro-redefined -D__cpp_concepts=202002L"; do
    # shellcheck disable=SC2086
    if printf '%s\n' "$probe" | "$candidate" -std=c++2b $extra -x c++ -fsyntax-only - 2>/dev/null; then
      cxx=$candidate
      read -r -a flags <<<"$extra"
      break 2
    fi
  done
done
if [ -z "$cxx" ]; then
  echo "no clang++ that builds C++23 here (tools/setup.sh installs clang-16): no fuzzing" >&2
  exit 1
fi
out=build-fuzz
mkdir -p "$out/corpus"
"$cxx" -std=c++2b "${flags[@]}" -O1 -g -fsanitize=fuzzer,address,undefined \
  -Isrc $(pkg-config --cflags icu-uc) \
  tools/fuzz/http_reply_fuzzer.cpp src/ai/http_reply.cpp src/common/utf8.cpp \
  src/common/command_error.cpp src/platform/os_error_linux.cpp \
  $(pkg-config --libs icu-uc) -o "$out/http_reply_fuzzer"
printf 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x\r\nhello\r\n0\r\n\r\n' \
  > "$out/corpus/seed-chunked"
printf 'HTTP/1.1 +0200 OK\r\nContent-Length: 2\r\n\r\n{}' > "$out/corpus/seed-plain"
cd "$out"
./http_reply_fuzzer -max_total_time="$seconds" -max_len=4096 corpus
