#!/usr/bin/env bash
# Times the bridge round trip of a large job result through the real shell
# under Xvfb, with a private session bus and a temporary HOME: a page call of
# get_job_result for a stored duplicate-scan result of about 4 MB.
# Usage: bench/shell/bridge.sh [runs] [calls per run] [groups]
set -euo pipefail
cd "$(dirname "$0")/../.."
test -x build/release/velmor-one || { echo "build velmor-one first (cmake --build --preset release)" >&2; exit 1; }
test -d e2e/node_modules || (cd e2e && npm ci --no-audit --no-fund --loglevel=error)
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -m 0700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER="${WEBKIT_DISABLE_DMABUF_RENDERER-1}"
xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- node bench/shell/bridge.mjs "${1:-5}" "${2:-15}" "${3:-5500}"
