#!/usr/bin/env bash
# The applications inventory against the package database it cannot do
# without: `velmor-invoke start_list_applications` on this machine's entries
# plus 2,000 generated user entries, 200 AppImages and 300 system entries
# whose programs are real package files, timed against the floor: the
# dpkg-query runs that the same owner look-ups need (--search over the entries
# and programs outside the home, their real paths and /usr-merge aliases, 1,000
# a run; --show over their packages), run alone. Prints the best of RUNS
# (default 5) interleaved runs of each, the ratio (target: at most 1.3), and
# how many --search runs the paths need at 1,000 a run (the job's own count of
# runs is checked by tests/applications: one per 1,000 paths, never one per
# application).
#   usage: bench/compare/applications.sh            (after a release build)
#   env:   BUILD_DIR (default build/release), RUNS
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${BUILD_DIR:-build/release}
invoke=$build_dir/velmor-invoke
runs=${RUNS:-5}
if [ ! -x "$invoke" ]; then
  echo "applications.sh: $invoke is missing; run: cmake --preset release && cmake --build --preset release" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velmor_apps_XXXXXX")
trap 'rm -rf "$work"' EXIT
home=$work/home
system=$work/share
mkdir -p "$home/.local/share/applications" "$home/Applications" "$home/bin" "$system/applications"

for i in $(seq -w 1 2000); do
  printf '#!/bin/sh\n' >"$home/bin/tool-$i"
  chmod +x "$home/bin/tool-$i"
  printf '[Desktop Entry]\nType=Application\nName=User tool %s\nExec=%s %%U\nIcon=tool-%s\n' \
    "$i" "$home/bin/tool-$i" "$i" >"$home/.local/share/applications/user-$i.desktop"
done
for i in $(seq -w 1 200); do
  head -c 65536 /dev/zero >"$home/Applications/Image-$i.AppImage"
done
# 300 programs that packages installed, in a stable order.
mapfile -t programs < <(find /usr/bin -maxdepth 1 -type f | sort | head -n 300)
for i in "${!programs[@]}"; do
  printf '[Desktop Entry]\nType=Application\nName=System tool %s\nExec=%s %%f\n' \
    "$i" "${programs[i]}" >"$system/applications/system-$i.desktop"
done
data_dirs=/usr/local/share:/usr/share:$system

# The paths the job asks dpkg about: system entries and programs outside the
# home, resolved, each with its /usr-merge alias (what the look-up sends).
alias_of() {
  case $1 in
    /usr/bin/* | /usr/sbin/* | /usr/lib/* | /usr/lib32/* | /usr/lib64/* | /usr/libx32/*) echo "${1#/usr}" ;;
    /bin/* | /sbin/* | /lib/* | /lib32/* | /lib64/* | /libx32/*) echo "/usr$1" ;;
  esac
}
asked=$work/asked
: >"$asked"
for entry in /usr/local/share/applications/*.desktop /usr/share/applications/*.desktop "$system"/applications/*.desktop; do
  [ -f "$entry" ] || continue
  for path in "$entry" "$(awk -F= '/^Exec=/ { split($2, a, " "); print a[1]; exit }' "$entry")"; do
    [ -n "$path" ] || continue
    case $path in /*) ;; *) path=$(command -v "$path" || true) ;; esac
    resolved=$(readlink -f -- "$path" 2>/dev/null) || continue
    [ -e "$resolved" ] || continue
    echo "$resolved" >>"$asked"
    alias_of "$resolved" >>"$asked" || true
  done
done
sort -u -o "$asked" "$asked"

floor() {
  local packages=$work/packages
  : >"$packages"
  xargs -d '\n' -n 1000 -a "$asked" /usr/bin/dpkg-query --search -- 2>/dev/null |
    awk -F': ' '!/^diversion by/ { split($1, p, ", "); print p[1] }' >"$packages" || true
  sort -u -o "$packages" "$packages"
  xargs -d '\n' -n 1000 -a "$packages" /usr/bin/dpkg-query --show \
    '--showformat=${binary:Package}\t${Version}\t${Installed-Size}\n' -- >/dev/null 2>&1 || true
}
inventory() {
  HOME=$home XDG_DATA_DIRS=$data_dirs "$invoke" start_list_applications >"$work/list.json" 2>"$work/events"
}

seconds() {
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }

inventory  # warm the page cache and the database
listed=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$work/list.json")
# The tool's own start-up and shut-down (state, database), which any command pays.
startup() { HOME=$home "$invoke" get_app_info >/dev/null 2>&1; }
best_floor=""
best_ours=""
best_startup=""
for _ in $(seq "$runs"); do
  best_floor=$(smaller "$best_floor" "$(seconds floor)")
  best_ours=$(smaller "$best_ours" "$(seconds inventory)")
  best_startup=$(smaller "$best_startup" "$(seconds startup)")
done
dpkg_runs=$(( ($(wc -l <"$asked") + 999) / 1000 ))
echo "applications listed: $listed (paths asked about: $(wc -l <"$asked"), dpkg-query --search runs needed: $dpkg_runs)"
echo "floor (dpkg-query runs alone): ${best_floor} s"
echo "velmor-invoke start_list_applications: ${best_ours} s"
echo "velmor-invoke get_app_info (start-up alone): ${best_startup} s"
awk -v o="$best_ours" -v f="$best_floor" 'BEGIN { printf "ratio: %.2f (target <= 1.30)\n", o / f }'
