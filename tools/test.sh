#!/usr/bin/env bash
# Builds everything and runs every test, in two builds:
# - the test build of the program (web host localhost with a port, its own
#   certificate and update key), warnings as errors: the unit tests, then the
#   end-to-end tests of the real program under Xvfb against pages from local
#   HTTPS servers;
# - a Debug build without the GTK program under the address and
#   undefined-behaviour sanitizers, warnings as errors: the unit tests once more;
# then the Debian package is made, checked, installed, started and purged.
# The test build's web port is 47443, or KIV_TEST_PORT; the end-to-end tests
# serve pages on it and on the next one, so both must be free.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/setup_web_ifc.sh

port=${KIV_TEST_PORT:-47443}
bash tools/ports_free.sh "$port" 2 \
  "the end-to-end tests serve pages on port $port and the next one; choose others with KIV_TEST_PORT=<port>"

jobs=$(nproc)
export LC_ALL=C.UTF-8

cmake -S . -B build -G Ninja -DKIV_WERROR=ON -DKIV_E2E=ON -DKIV_WEB_HOST=localhost \
  -DKIV_WEB_PORT="$port" >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest -j "$jobs" --output-on-failure --timeout 600 -LE e2e)
# The sanitizers watch the unit tests, which need no GTK: the program itself
# is compiled by the test build and by the package's release build.
cmake -S . -B build-asan -G Ninja -DKIV_WERROR=ON -DKIV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  -DKIV_BUILD_GUI=OFF >/dev/null
# The end-to-end tests mostly wait on the program and its pages, so the
# sanitizer build and the Debian package's release build compile meanwhile,
# at a lower priority than the tests.
e2e_log=build/e2e-tests.log
(cd build && WEBKIT_DISABLE_DMABUF_RENDERER=1 GSETTINGS_BACKEND=memory \
  ctest --output-on-failure --timeout 300 -L e2e) >"$e2e_log" 2>&1 &
e2e=$!
build_status=0
{ nice -n 10 cmake --build build-asan -j "$jobs" && nice -n 10 bash tools/package.sh >/dev/null; } ||
  build_status=$?
e2e_status=0
wait "$e2e" || e2e_status=$?
cat "$e2e_log"
if ((e2e_status != 0)); then exit "$e2e_status"; fi
if ((build_status != 0)); then exit "$build_status"; fi

(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest -j "$jobs" --output-on-failure --timeout 900)

# The Debian package: made with the README's command, checked, installed for
# real, started, updated by the test build's program through the real
# package tools, and purged.
bash tests/package/check_package.sh build
