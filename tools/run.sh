#!/usr/bin/env bash
# Builds the demo configuration (web host localhost, its own certificate, its
# own application identifier), starts the demo page server and starts the
# program on it. Arguments are passed to the program (PDF paths).
# Without a display the program runs under Xvfb, a screenshot of its window
# is saved once the demo page has loaded, and the script says where it is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash tools/setup.sh

port=${KIV_DEMO_PORT:-48443}
build=$root/build-demo
tls=$build/demo-tls
python3 demo/server.py --make-cert "$tls"
cmake -S . -B "$build" -G Ninja -DKIV_BUILD_TESTS=OFF -DKIV_WEB_HOST=localhost \
  -DKIV_WEB_PORT="$port" -DKIV_TEST_TLS_CERT="$tls/cert.pem" -DKIV_TEST_TLS_KEY="$tls/key.pem" \
  -DKIV_IDENTIFIER_PDF=com.quellin.kiv.pdf.demo >/dev/null
cmake --build "$build" -j "$(nproc)" --target kiv-pdf
program=$build/src/gui/kiv-pdf

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
rm -f "$tls/loaded"
python3 demo/server.py --tls "$tls" --port "$port" &
pids+=($!)
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$program" "$@"
  exit 0
fi

# No display: a virtual one, and a screenshot to look at.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$display_file")"
rm -f "$display_file"
# Under Xvfb the web view draws only without hardware acceleration.
export WEBKIT_DISABLE_DMABUF_RENDERER=1 GSETTINGS_BACKEND=memory
"$program" "$@" &
pids+=($!)
for _ in $(seq 600); do [ -e "$tls/loaded" ] && break; sleep 0.1; done
if [ ! -e "$tls/loaded" ]; then
  echo "The demo page did not load within 60 s." >&2
  exit 1
fi
sleep 3  # the opening screen fades out
shot=$build/demo-screenshot.png
import -window root "$shot"
echo "Screenshot of the demo window: $shot"
