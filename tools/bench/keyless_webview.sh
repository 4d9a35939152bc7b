#!/usr/bin/env bash
# Measures what messages without the key cost the program in the real web
# view under Xvfb (keyless_webview.py), in the benchmark build of
# webview_build.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
built=$(bash tools/bench/webview_build.sh)
read -r -a program <<<"$built"
python3 tools/bench/keyless_webview.py "${program[@]}" "$@"
