#!/usr/bin/env bash
# Runs `node SCRIPT ARGS...` (a measurement of the real shell) under Xvfb with
# a private session bus and a temporary HOME, from the repository's root.
# VELMOR_ONE_BINARY picks another build of the program.
set -euo pipefail
cd "$(dirname "$0")/../.."
program="${VELMOR_ONE_BINARY:-build/release/velmor-one}"
test -x "$program" || { echo "build velmor-one first (cmake --build --preset release)" >&2; exit 1; }
test -d e2e/node_modules || (cd e2e && npm ci --no-audit --no-fund --loglevel=error)
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -m 0700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER="${WEBKIT_DISABLE_DMABUF_RENDERER-1}"
xvfb-run -a -s "-screen 0 1920x1200x24" dbus-run-session -- node "$@"
