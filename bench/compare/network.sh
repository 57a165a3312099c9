#!/usr/bin/env bash
# The network view's sample: `velmor-invoke security_network_activity` (start-up,
# the socket tables, /proc, the owners, the package checks (apt's answers
# kept in the HOME from the first, untimed run), the assessment and the JSON) against `ss -tanpi` (iproute2: every TCP
# socket with its process and tcp_info) on the same state, while a helper holds
# CONNECTIONS (default 2000) loopback connections. Prints the best of RUNS
# (default 5) interleaved runs of each and the ratio.
#   usage: bench/compare/network.sh          (after a release build)
#   env:   BUILD_DIR (default build/release), RUNS, CONNECTIONS
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${BUILD_DIR:-build/release}
invoke=$build_dir/velmor-invoke
helper=$build_dir/velmor-listen-helper
runs=${RUNS:-5}
connections=${CONNECTIONS:-2000}
for tool in "$invoke" "$helper"; do
  if [ ! -x "$tool" ]; then
    echo "network.sh: $tool is missing; run: cmake --preset release && cmake --build --preset release" >&2
    exit 1
  fi
done
command -v ss >/dev/null 2>&1 || { echo "network.sh: ss is missing; run scripts/setup" >&2; exit 1; }

# Two descriptors a connection, and a few more. One helper holds as many as
# the descriptor limit allows; more connections go to more helpers.
limit=$(ulimit -Hn)
[ "$limit" = unlimited ] && limit=$((connections * 2 + 64))
ulimit -n "$limit"
per_helper=$(( (limit - 64) / 2 ))
[ "$per_helper" -gt "$connections" ] && per_helper=$connections
home=$(mktemp -d)
feed=$(mktemp -u)
mkfifo "$feed"
helper_pids=()
cleanup() {
  exec 3>&- || true
  for pid in "${helper_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$home" "$feed"
}
trap cleanup EXIT
# Each helper holds its sockets until its standard input (the one feed) closes.
exec 3<>"$feed"
left=$connections
index=0
while [ "$left" -gt 0 ]; do
  count=$(( left < per_helper ? left : per_helper ))
  "$helper" 0 "$count" <"$feed" >"$home/port-$index" 3>&- &
  helper_pids+=($!)
  for _ in $(seq 300); do [ -s "$home/port-$index" ] && break; sleep 0.1; done
  [ -s "$home/port-$index" ] || { echo "network.sh: a helper did not start" >&2; exit 1; }
  left=$((left - count))
  index=$((index + 1))
done
echo "helpers: ${#helper_pids[@]}; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

best() { sort -n | head -n 1; }
seconds() {  # the wall time of one run of "$@", output dropped
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
# One run first so that both read warm caches, and a check that the view sees the connections.
groups=$(HOME=$home "$invoke" security_network_activity |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["summary"]["connections"])')
ss -tanpi >/dev/null
ours=()
theirs=()
for _ in $(seq "$runs"); do
  ours+=("$(seconds env HOME="$home" "$invoke" security_network_activity)")
  theirs+=("$(seconds ss -tanpi)")
done
ours_best=$(printf '%s\n' "${ours[@]}" | best)
theirs_best=$(printf '%s\n' "${theirs[@]}" | best)
printf 'connections held: %s; connection groups in the view: %s\n' "$connections" "$groups"
printf '%-40s %8.3f s\n' "velmor-invoke security_network_activity" "$ours_best"
printf '%-40s %8.3f s\n' "ss -tanpi" "$theirs_best"
printf 'ratio (ours / ss): %.2f\n' "$(echo "$ours_best / $theirs_best" | bc -l)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
