#!/usr/bin/env bash
# Measures the shell's start-up under Xvfb with a private session bus and a
# temporary HOME: time to the page's first paint and the memory of the UI,
# web and network processes. Usage: bench/shell/startup.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/../.."
test -x build/release/velmor-one || { echo "build velmor-one first (cmake --build --preset release)" >&2; exit 1; }
test -d e2e/node_modules || (cd e2e && npm ci --no-audit --no-fund --loglevel=error)
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -m 0700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER="${WEBKIT_DISABLE_DMABUF_RENDERER-1}"
xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- node bench/shell/startup.mjs "${1:-5}" 2>/dev/null
