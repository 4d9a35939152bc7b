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
program=$(bash tools/fuzz/build.sh split_fuzzer plain)
bash tools/fuzz/seeds.sh split_fuzzer build-fuzz/split-corpus
cd build-fuzz
"$program" -max_total_time="$seconds" -max_len=4096 -len_control=20 split-corpus
