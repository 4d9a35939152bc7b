#!/usr/bin/env bash
# Builds the storey splitter's differential fuzz target (random models: the
# chunked relation rewrite against the whole one and a plain one, and every
# piece of a real split checked; see split_fuzzer.cpp) with clang's
# libFuzzer and runs it:
#   tools/fuzz/run_split.sh [seconds]     (default 60)
# The corpus grows in build-fuzz/split-corpus; crashes land in build-fuzz/.
# Pieces are written under /dev/shm/ifc-split-fuzz-<pid>, removed at the end.
# Built without the address sanitizer: each split allocates its full read and
# write buffers, whose memory that sanitizer maps and poisons afresh every
# time, which makes it a hundred times slower; the reader's own target
# (run_ifc.sh) runs under it.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
cxx=clang++-16
# libstdc++ 12 offers <expected> only to a compiler that announces C++20
# concepts in full; clang 16 builds it when told so (see run.sh).
flags=(-std=c++2b -Wno-macro-redefined -D__cpp_concepts=202002L
       -O1 -g -fsanitize=fuzzer,undefined -D_GLIBCXX_ASSERTIONS -Isrc)
out=build-fuzz
mkdir -p "$out/split-corpus"
# shellcheck disable=SC2046
"$cxx" "${flags[@]}" $(pkg-config --cflags icu-uc) tools/fuzz/split_fuzzer.cpp \
  src/ifcsplit/{entity_reader,entity_table,ifc_split,marking,piece_names,relations,split_io}.cpp \
  src/ifcsplit/{step_scanner,step_string,unicode_text,units}.cpp \
  src/common/{utf8,command_error}.cpp \
  src/platform/{files,memory,os_error,vector_io}_linux.cpp \
  $(pkg-config --libs icu-uc) -o "$out/split_fuzzer"
cd "$out"
./split_fuzzer -max_total_time="$seconds" -max_len=4096 -len_control=20 split-corpus
