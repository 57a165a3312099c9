#!/usr/bin/env bash
# Times the duplicate finder (`velmor-invoke start_duplicates_scan`) against
# `rmlint -T df`, `jdupes -r` and `fdupes -r` on the generated trees of
# generate_tree.sh, warm page cache, wall and CPU time, and prints the ratios:
# - small: about 40,000 files of 1 KiB to 50 MB, about 3 GB, mostly below 32 KiB;
# - large: about 10,000 files of 32 KiB to 50 MB, about 7 GB, with near-twins
#   differing in one byte at the start, middle or end.
#
# Ours runs twice per round: "first" starts from an empty hash cache (a fresh
# HOME), "second" rescans with the cache that the first run filled.
# Targets on both shapes: first <= 0.45 x jdupes' wall time and no more CPU
# time than jdupes; second <= 0.6 x first's CPU time, measured in rounds that
# alternate the two (the hyperfine blocks of each run minutes apart).
#
#   bench/compare/duplicates.sh [BENCH_DIR]     (default: $BENCH_DIR or /tmp/velmor-dup-bench)
#   RUNS=5 SHAPES="large" BUILD_DIR=build/release bench/compare/duplicates.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

bench_dir="${1:-${BENCH_DIR:-/tmp/velmor-dup-bench}}"
runs="${RUNS:-3}"
shapes="${SHAPES:-small large}"
build_dir="${BUILD_DIR:-build/release}"
invoke="$PWD/$build_dir/velmor-invoke"

for tool in rmlint jdupes fdupes hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "duplicates.sh: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

if [ ! -x "$invoke" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target velmor-invoke
fi

# Checks that our exact groups are jdupes' sets of files (hard links of one
# file counted once), then times every finder on the tree of one shape.
bench_shape() {
  local shape="$1" tree
  tree="$bench_dir/$([ "$shape" = small ] && echo tree || echo tree-large)"
  # The same tree on every run.
  bench/compare/generate_tree.sh "$bench_dir" "$shape"

  local files bytes
  files=$(find "$tree" -type f | wc -l)
  bytes=$(du -sb "$tree" | cut -f1)
  echo "== $shape tree: $tree ($files files, $(python3 -c "print(f'{$bytes / 1e9:.2f}')") GB)"
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

  # A throw-away HOME for each first run; the second run reuses a HOME whose
  # hash cache is filled beforehand. The files were written before the cache
  # rows, so the cache's same-second guard trusts the rows.
  local fresh_home="$bench_dir/home-fresh" warm_home="$bench_dir/home-warm-$shape"
  local work="$bench_dir/work"  # rmlint writes its reports into the current folder
  mkdir -p "$work"
  local options="{\"options\":{\"roots\":[\"$tree\"]}}"
  rm -rf "$warm_home" && mkdir -p "$warm_home"
  HOME="$warm_home" "$invoke" start_duplicates_scan "$options" 2>/dev/null >"$bench_dir/ours.json"

  python3 - "$bench_dir/ours.json" <<'PY'
import json, sys
groups = json.load(open(sys.argv[1]))
print(f"ours: {len(groups)} groups, {sum(g['reclaimableBytes'] for g in groups) / 1e9:.2f} GB reclaimable")
PY
  jdupes -r -q "$tree" >"$bench_dir/jdupes.txt"
  python3 - "$bench_dir/ours.json" "$bench_dir/jdupes.txt" <<'PY'
import json, os, sys
ours = {frozenset(f["path"] for f in g["files"]) for g in json.load(open(sys.argv[1]))}
theirs, current = set(), []
for line in open(sys.argv[2]).read().split("\n") + [""]:
    if line:
        current.append(line)
    elif current:
        # jdupes keeps hard links of one file apart; we count a file once.
        inodes = {}
        for path in current:
            inodes.setdefault(os.stat(path).st_ino, path)
        if len(inodes) > 1:
            theirs.add(frozenset(current))
        current = []
ours_inodes = {frozenset(os.stat(p).st_ino for p in g) for g in ours}
theirs_inodes = {frozenset(os.stat(p).st_ino for p in g) for g in theirs}
print(f"jdupes: {len(theirs)} groups; same sets of files as ours: {ours_inodes == theirs_inodes}")
PY

  local json
  json="$(mktemp)"
  pushd "$work" >/dev/null
  # rmlint replaces its output file, so it must never be pointed at /dev/null.
  hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$json" \
    --prepare "rm -rf '$fresh_home' && mkdir -p '$fresh_home'" -n velmor-first \
      "HOME='$fresh_home' '$invoke' start_duplicates_scan '$options' >/dev/null 2>&1" \
    --prepare "true" -n velmor-second \
      "HOME='$warm_home' '$invoke' start_duplicates_scan '$options' >/dev/null 2>&1" \
    --prepare "true" -n rmlint "rmlint -T df -o fdupes:$work/rmlint.fdupes '$tree'" \
    --prepare "true" -n jdupes "jdupes -r -q '$tree' >/dev/null" \
    --prepare "true" -n fdupes "fdupes -r -q '$tree' >/dev/null"
  popd >/dev/null

  # The rescan against the first scan once more, the two alternating round by
  # round: the blocks above run minutes apart, and this machine's speed drifts
  # by up to a tenth over that time.
  local first_cpu second_cpu
  read -r first_cpu second_cpu < <(python3 - "$invoke" "$options" "$fresh_home" "$warm_home" "$runs" <<'PY'
import os, resource, shutil, subprocess, sys
invoke, options, fresh, warm, runs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])

def cpu_of(home):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([invoke, "start_duplicates_scan", options], env=dict(os.environ, HOME=home),
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime

first, second = [], []
for _ in range(max(runs, 5)):
    shutil.rmtree(fresh, ignore_errors=True)
    os.makedirs(fresh)
    first.append(cpu_of(fresh))
    second.append(cpu_of(warm))
print(f"{sum(first) / len(first):.3f} {sum(second) / len(second):.3f}")
PY
)
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

  python3 - "$json" "$shape" "$first_cpu" "$second_cpu" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
first_alternating, second_alternating = float(sys.argv[3]), float(sys.argv[4])
wall = {name: r["median"] for name, r in results.items()}
cpu = {name: r["user"] + r["system"] for name, r in results.items()}
print()
print(f"{sys.argv[2]} tree: median wall seconds, mean cpu seconds (user + system):")
for name in ["velmor-first", "velmor-second", "rmlint", "jdupes", "fdupes"]:
    print(f"  {name:14s} {wall[name]:8.3f} s   cpu {cpu[name]:8.3f} s")
print()
print(f"first wall / jdupes wall: {wall['velmor-first'] / wall['jdupes']:.2f}  (target <= 0.45)")
print(f"first cpu / jdupes cpu:   {cpu['velmor-first'] / cpu['jdupes']:.2f}  (target <= 1.00)")
print(f"second cpu / first cpu:   {cpu['velmor-second'] / cpu['velmor-first']:.2f}  (blocks run apart)")
print(f"  alternating rounds:     {second_alternating / first_alternating:.2f}  (target <= 0.60; "
      f"mean cpu first {first_alternating:.3f} s, second {second_alternating:.3f} s)")
print(f"second wall / first wall: {wall['velmor-second'] / wall['velmor-first']:.2f}")
for name in ["rmlint", "fdupes"]:
    print(f"first wall / {name:6s}:   {wall['velmor-first'] / wall[name]:.2f}")
PY
  rm -f "$json"
}

for shape in $shapes; do
  bench_shape "$shape"
done
