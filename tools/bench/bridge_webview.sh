#!/usr/bin/env bash
# Builds the benchmark configuration of the program (a test build with the
# bare scheme kivecho) and measures the bridge in the real web view under Xvfb.
# Its web port is 47453, or KIV_BENCH_PORT: not the test build's, so that the
# benchmark and the tests can run at the same time. The page servers take
# the port and the next one.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-bench
port=${KIV_BENCH_PORT:-47453}
bash tools/ports_free.sh "$port" 2 \
  "the benchmark serves pages on port $port and the next one; choose others with KIV_BENCH_PORT=<port>"
cmake -S . -B "$build" -G Ninja -DKIV_BUILD_TESTS=OFF -DKIV_E2E=ON -DKIV_BENCH_SCHEME=ON \
  -DKIV_WEB_HOST=localhost -DKIV_WEB_PORT="$port" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target kiv-pdf kivwebext
python3 tools/bench/bridge_webview.py --program "$build/src/gui/kiv-pdf" --port "$port" \
  --cert "$build/test-tls/cert.pem" --key "$build/test-tls/key.pem" "$@"
