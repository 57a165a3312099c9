#!/usr/bin/env bash
# Measures the shell's start-up under Xvfb with a private session bus and a
# temporary HOME: time to the page's first paint and the memory of the UI,
# web and network processes. Usage: bench/shell/startup.sh [runs]
set -euo pipefail
exec "$(dirname "$0")/under-xvfb.sh" bench/shell/startup.mjs "${1:-5}" 2>/dev/null
