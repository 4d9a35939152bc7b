#!/usr/bin/env bash
# Builds the benchmark configuration of the program (a test build with the
# bare scheme kivecho) for the benchmarks in the real web view, and prints
# the arguments that name its program, web port and certificate. Its web
# port is 47453, or KIV_BENCH_PORT: not the test build's, so that the
# benchmarks and the tests can run at the same time. The page servers take
# the port and the next one. KIV_BENCH_JOBS sets the build's jobs (default:
# all cores).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-bench
port=${KIV_BENCH_PORT:-47453}
bash tools/ports_free.sh "$port" 2 \
  "the benchmark serves pages on port $port and the next one; choose others with KIV_BENCH_PORT=<port>"
cmake -S . -B "$build" -G Ninja -DKIV_BUILD_TESTS=OFF -DKIV_E2E=ON -DKIV_BENCH_SCHEME=ON \
  -DKIV_WEB_HOST=localhost -DKIV_WEB_PORT="$port" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${KIV_BENCH_JOBS:-$(nproc)}" --target kiv-pdf kivwebext >&2
echo "--program $build/src/gui/kiv-pdf --port $port --cert $build/test-tls/cert.pem" \
  "--key $build/test-tls/key.pem"
