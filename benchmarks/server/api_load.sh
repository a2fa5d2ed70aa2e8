#!/usr/bin/env bash
# GET /api/v1/terminals/NAME under load: kx7-server --demo 4 on a free
# loopback port, then wrk (2 threads, 32 connections, 20 s) with its
# latency distribution: requests a second and the p99.
#   benchmarks/server/api_load.sh [SECONDS]
set -euo pipefail
seconds=${1:-20}
server=${KX7_SERVER:-}
[ -x "$server" ] || server=$(dirname "$0")/../../src/server/kx7-server
state=$(mktemp -d)
log=$state/server.log
"$server" --demo 4 --listen 127.0.0.1:0 --state-dir "$state" 2>"$log" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$state"' EXIT
for _ in $(seq 100); do
  port=$(sed -n 's|.*on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "api_load.sh: the server did not start:" >&2; cat "$log" >&2; exit 1; }
sleep 3  # the demo terminals connect
wrk -t2 -c32 -d"${seconds}s" --latency "http://127.0.0.1:$port/api/v1/terminals/demo-1"
