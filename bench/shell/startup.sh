#!/usr/bin/env bash
# Measures the shell's start-up under Xvfb with a private session bus and a
# temporary HOME, against the floor of an empty page from the same scheme in
# the same program: time from spawn to the first paint and to the painted
# frame, and the memory of the UI, web and network processes.
# Usage: bench/shell/startup.sh [runs] [returning|first-run]
set -euo pipefail
exec "$(dirname "$0")/under-xvfb.sh" bench/shell/startup.mjs "${1:-10}" "${2:-returning}" 2>/dev/null
