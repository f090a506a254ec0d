#!/usr/bin/env bash
# HTTP requests per second, one request per connection (wrk -H 'Connection: close'), of the web
# server (http_bench_host) against nginx-light serving the same body, both on 127.0.0.1, each
# pinned to one core, wrk on two others.
#   bench/network/http_vs_nginx.sh [build folder] [seconds] [connections]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/default}"
seconds="${2:-10}"
connections="${3:-50}"
body_bytes=612
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

run_wrk() {
  taskset -c 2,3 wrk -t2 -c"$connections" -d"${seconds}s" -H 'Connection: close' "http://127.0.0.1:$1/" | tee "$work/wrk.txt" >&2
  awk '/Requests\/sec/ {print $2}' "$work/wrk.txt"
}

# The web server.
taskset -c 0 "$build/bench/network/http_bench_host" --seconds $((seconds + 30)) --body-bytes $body_bytes >"$work/host.txt" &
for _ in $(seq 100); do grep -q listening "$work/host.txt" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/host.txt")
echo "== web server on port $port" >&2
ours=$(run_wrk "$port")

# nginx-light, one worker, no keep-alive, the same body.
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
body=$(head -c $body_bytes /dev/zero | tr '\0' x)
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type text/html; return 200 "$body"; }
  }
}
CONF
taskset -c 0 nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
sleep 1
echo "== nginx on port $nginx_port" >&2
theirs=$(run_wrk "$nginx_port")

echo "web server: $ours requests/s"
echo "nginx-light: $theirs requests/s"
python3 -c "print('ratio (web server / nginx): %.2f' % ($ours / $theirs))"
