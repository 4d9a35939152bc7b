#!/usr/bin/env bash
# Builds the reply-reading fuzz target with clang's libFuzzer and runs it.
#   tools/fuzz/run.sh [seconds]     (default 60)
# The corpus grows in build-fuzz/corpus; crashes land in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
program=$(bash tools/fuzz/build.sh http_reply_fuzzer)
bash tools/fuzz/seeds.sh http_reply_fuzzer build-fuzz/corpus
cd build-fuzz
"$program" -max_total_time="$seconds" -max_len=4096 corpus
