#!/usr/bin/env bash
# Starts console_host on a free loopback port, connects the Python console client, shows two log
# lines arriving as JSON, an "echo" message coming back, and the reboot command ending the host.
# Usage: scripts/demos/console.sh BUILD_DIR
set -euo pipefail
if [[ "${1:-}" == --help || "${1:-}" == -h ]]; then sed -n '2,/^set /p' "$0" | sed '$d' | cut -c3-; exit 0; fi
build=$(cd "${1:-build/default}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
host="$build/bin/console_host"
client="$root/tests/foundation/network/console_client.py"
out="$build/demo/console"
mkdir -p "$out"

"$host" --port 0 --bind 127.0.0.1 --seconds 30 >"$out/host.log" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [[ -s "$out/host.log" ]] && break
  sleep 0.05
done
first=$(head -n 1 "$out/host.log")
echo "console_host: $first"
address=${first#listening on }

/usr/bin/python3 "$client" "ws://$address/" --timeout 20 \
  recv 2 \
  send-text '{type = "echo" text = "hello from the demo"}' \
  until type echo \
  send-text '{command = "reboot"}' \
  sleep 0.3 | sed 's/^/   client: /'
wait $pid
status=$?
trap - EXIT
echo "console_host exited with $status; its output is in $out/host.log"
