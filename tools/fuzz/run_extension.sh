#!/usr/bin/env bash
# Builds the fuzz target of the extension messages with clang's libFuzzer and
# runs it:  tools/fuzz/run_extension.sh [seconds] [max_len]   (default 60, 65536)
# The corpus grows in build-fuzz/extension-corpus; crashes land in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
max_len=${2:-65536}
program=$(bash tools/fuzz/build.sh extension_messages_fuzzer)
bash tools/fuzz/seeds.sh extension_messages_fuzzer build-fuzz/extension-corpus
cd build-fuzz
"$program" -max_total_time="$seconds" -max_len="$max_len" extension-corpus
