#!/usr/bin/env bash
# Times the bridge round trip of a large job result through the real shell
# under Xvfb, with a private session bus and a temporary HOME: a page call of
# get_job_result for a stored duplicate-scan result of about 4 MB.
# Usage: bench/shell/bridge.sh [runs] [calls per run] [groups]
set -euo pipefail
exec "$(dirname "$0")/under-xvfb.sh" bench/shell/bridge.mjs "${1:-5}" "${2:-15}" "${3:-5500}"
