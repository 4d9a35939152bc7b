#!/usr/bin/env bash
# Stops with a message unless the COUNT loopback ports from PORT on are free,
# naming the program that holds a busy one where the system tells.
#   tools/ports_free.sh PORT COUNT WHAT
# WHAT says who wants the ports and how to choose others, for the message.
# A port counts as free when a server could listen on it as the page servers
# of the end-to-end tests do (127.0.0.1, address reuse on).
set -euo pipefail
first=$1
count=$2
what=$3
status=0
for ((port = first; port < first + count; port++)); do
  if python3 - "$port" <<'EOF'; then continue; fi
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
    s.listen()
except OSError:
    sys.exit(1)
EOF
  holder=""
  if command -v ss >/dev/null; then
    # users:(("name",pid=123,fd=4)) -> name (pid 123)
    holder=$(ss -Hlntp "sport = :$port" 2>/dev/null |
      sed -n 's/.*users:(("\([^"]*\)",pid=\([0-9]*\).*/\1 (pid \2)/p' | sort -u | paste -sd, -)
  fi
  echo "port $port is in use${holder:+ by $holder}: $what" >&2
  status=1
done
exit "$status"
