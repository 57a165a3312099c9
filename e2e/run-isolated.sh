#!/usr/bin/env bash
# Runs one end-to-end test file in a world of its own: a fresh HOME, its own
# Xvfb display and its own session bus, so that several files can run at once
# (the program is one instance per session bus, and the tests find its
# processes by HOME). Prints the file's whole output when it ends, so the
# outputs of files running together do not interleave.
# Usage: e2e/run-isolated.sh tests/NAME.test.mjs   (from e2e/; E2E_TEST_TIMEOUT
# in milliseconds for a file that runs longer than the tests' two minutes)
set -uo pipefail
file="$1"

work="$(mktemp -d "${TMPDIR:-/tmp}/velmor-e2e.XXXXXX")"
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number once it accepts
# clients: no race between files starting together.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "run-isolated: Xvfb did not start for $file" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi

mkdir -m 0700 "$work/home" "$work/home/run"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/home/run" DISPLAY=":$(head -n 1 "$work/display")"
unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

started=$(date +%s)
dbus-run-session -- node --test --test-concurrency=1 --test-timeout="${E2E_TEST_TIMEOUT:-120000}" "$file" >"$work/output" 2>&1
status=$?
report() {
  echo "=== $file ($(($(date +%s) - started)) s, exit $status)"
  cat "$work/output"
}
# TEST_OUTPUT_LOCK: see run_test_files in scripts/lib/common.sh.
if [ -n "${TEST_OUTPUT_LOCK:-}" ]; then
  report | flock "$TEST_OUTPUT_LOCK" cat
else
  report
fi
exit "$status"
