#!/usr/bin/env bash
# Builds the storey splitter's reader fuzz target with clang's libFuzzer and
# runs it:  tools/fuzz/run_ifc.sh [seconds]   (default 60)
# The corpus grows in build-fuzz/ifc-corpus, seeded with the sample models'
# first kilobytes; crashes land in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
program=$(bash tools/fuzz/build.sh step_reader_fuzzer)
bash tools/fuzz/seeds.sh step_reader_fuzzer build-fuzz/ifc-corpus
cd build-fuzz
"$program" -max_total_time="$seconds" -max_len=8192 ifc-corpus
