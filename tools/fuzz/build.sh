#!/usr/bin/env bash
# Builds one fuzz target as a libFuzzer program with clang, in a build of its
# own configured from the project's CMake files (KIV_FUZZ_ENGINE=libfuzzer),
# and prints the program's path:
#   tools/fuzz/build.sh TARGET [address|plain]     (default address)
# address: under the address and undefined-behaviour sanitizers, in
# build-fuzz; plain: under the undefined-behaviour sanitizer alone, in
# build-fuzz-plain. KIV_FUZZ_JOBS sets the build's jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/../.."
target=${1:?the fuzz target}
kind=${2:-address}
# libstdc++ 12 offers <expected> only to a compiler that announces C++20
# concepts in full. Clang 16 implements what it needs (conditionally trivial
# destructors) but announces less, so it is told; clang 14 cannot build it.
probe='#include <expected>
#include <string>
std::expected<std::string, std::string> e;'
cxx=""
extra=""
for candidate in clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
  command -v "$candidate" >/dev/null || continue
  for flags in "" "-Wno-macro-redefined -D__cpp_concepts=202002L"; do
    # shellcheck disable=SC2086
    if printf '%s\n' "$probe" | "$candidate" -std=c++2b $flags -x c++ -fsyntax-only - 2>/dev/null; then
      cxx=$candidate
      extra=$flags
      break 2
    fi
  done
done
if [ -z "$cxx" ]; then
  echo "no clang++ that builds C++23 here (tools/setup.sh installs clang-16): no fuzzing" >&2
  exit 1
fi
case $kind in
  address)
    build=build-fuzz
    options=(-DKIV_SANITIZE=ON)
    ;;
  plain)
    build=build-fuzz-plain
    extra="$extra -fsanitize=undefined -fno-sanitize-recover=undefined -D_GLIBCXX_ASSERTIONS"
    options=(-DKIV_SANITIZE=OFF -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=undefined)
    ;;
  *)
    echo "unknown kind $kind (address or plain)" >&2
    exit 2
    ;;
esac
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="${cxx/++/}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_BUILD_GUI=OFF -DKIV_FUZZ_ENGINE=libfuzzer \
  "-DCMAKE_CXX_FLAGS=$extra" "${options[@]}" >&2
cmake --build "$build" -j "${KIV_FUZZ_JOBS:-$(nproc)}" --target "$target" >&2
echo "$PWD/$build/tools/fuzz/$target"
