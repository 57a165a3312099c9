#!/usr/bin/env bash
# The network view's sample: `velmor-invoke security_network_activity` (start-up,
# the socket tables, /proc, the owners, the package checks through a fresh
# cache, the assessment and the JSON) against `ss -tanpi` (iproute2: every TCP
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

# Two descriptors a connection, and a few more.
ulimit -n $((connections * 2 + 64))
home=$(mktemp -d)
feed=$(mktemp -u)
mkfifo "$feed"
helper_pid=""
cleanup() {
  exec 3>&- || true
  [ -n "$helper_pid" ] && wait "$helper_pid" 2>/dev/null || true
  rm -rf "$home" "$feed"
}
trap cleanup EXIT
# The helper holds its sockets until its standard input closes.
"$helper" 0 "$connections" <"$feed" >"$home/port" &
helper_pid=$!
exec 3>"$feed"
for _ in $(seq 100); do [ -s "$home/port" ] && break; sleep 0.1; done
[ -s "$home/port" ] || { echo "network.sh: the helper did not start" >&2; exit 1; }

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
