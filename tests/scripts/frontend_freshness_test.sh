#!/usr/bin/env bash
# When scripts/build-frontend rebuilds ui/dist: a source newer than the build,
# or an edition other than the one the build was made for.
# Usage: frontend_freshness_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
. "$source_dir/scripts/lib/common.sh"
failures=0

# A ui/ folder whose sources are an hour older than its focused build.
make_ui() {
  rm -rf "$work/ui"
  mkdir -p "$work/ui/src" "$work/ui/dist"
  touch -d '-1 hour' "$work/ui/src/main.tsx" "$work/ui/index.html" "$work/ui/vite.config.ts" \
    "$work/ui/tsconfig.json" "$work/ui/package-lock.json"
  touch "$work/ui/dist/index.html"
  echo focused >"$work/ui/dist.edition"
}

# CASE ; CHANGE (shell run in ui/) ; EDITION WANTED ; EXPECTED
while IFS=';' read -r name change wanted expected; do
  make_ui
  (cd "$work/ui" && eval "$change")
  if (cd "$work/ui" && frontend_up_to_date dist "$wanted"); then actual=fresh; else actual=stale; fi
  if [ "$actual" != "$expected" ]; then
    echo "FAIL: $name: $actual, expected $expected"
    failures=$((failures + 1))
  fi
done <<'TABLE'
same edition, nothing changed;:;focused;fresh
other edition asked for;:;full;stale
built before editions were recorded;rm dist.edition;focused;stale
a source changed;touch src/main.tsx;focused;stale
the lock file changed;touch package-lock.json;focused;stale
never built;rm dist/index.html;focused;stale
TABLE

[ "$failures" -eq 0 ] || exit 1
echo "front-end freshness: all cases pass"
