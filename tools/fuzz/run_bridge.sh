#!/usr/bin/env bash
# Builds the bridge's fuzz target with clang's libFuzzer and runs it: the
# message-channel form, the native road's message and the custom protocol.
#   tools/fuzz/run_bridge.sh [seconds]     (default 60)
# The corpus grows in build-fuzz/bridge-corpus; crashes land in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
program=$(bash tools/fuzz/build.sh bridge_fuzz)
bash tools/fuzz/seeds.sh bridge_fuzz build-fuzz/bridge-corpus
cd build-fuzz
"$program" -max_total_time="$seconds" -max_len=4096 bridge-corpus
