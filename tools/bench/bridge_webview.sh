#!/usr/bin/env bash
# Measures the bridge in the real web view under Xvfb (bridge_webview.py), in
# the benchmark build of webview_build.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
built=$(bash tools/bench/webview_build.sh)
read -r -a program <<<"$built"
python3 tools/bench/bridge_webview.py "${program[@]}" "$@"
