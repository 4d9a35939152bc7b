#!/usr/bin/env bash
# Builds everything and runs every test: first the normal build (warnings are
# errors), then the unit tests once more under the address and
# undefined-behaviour sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/setup_web_ifc.sh

jobs=$(nproc)
export LC_ALL=C.UTF-8

cmake -S . -B build -G Ninja -DKIV_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest -j "$jobs" --output-on-failure --timeout 600)

cmake -S . -B build-asan -G Ninja -DKIV_WERROR=ON -DKIV_SANITIZE=ON -DKIV_BUILD_GUI=OFF \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest -j "$jobs" --output-on-failure --timeout 900 -LE e2e)

# End-to-end: a test build of the program (web host localhost, its own test
# certificate) under Xvfb, against pages from local HTTPS servers.
cmake -S . -B build-e2e -G Ninja -DKIV_WERROR=ON -DKIV_E2E=ON -DKIV_WEB_HOST=localhost \
  -DKIV_WEB_PORT=47443 >/dev/null
cmake --build build-e2e -j "$jobs" --target kiv-pdf
(cd build-e2e && WEBKIT_DISABLE_DMABUF_RENDERER=1 GSETTINGS_BACKEND=memory \
  ctest --output-on-failure --timeout 300 -L e2e)
