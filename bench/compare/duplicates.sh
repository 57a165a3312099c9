#!/usr/bin/env bash
# Times the duplicate finder (`velmor-invoke start_duplicates_scan`) against
# `rmlint -T df`, `jdupes -r` and `fdupes -r` on a generated tree of about
# 40,000 files (1 KiB to 50 MB, about 3 GB; a quarter of the files are copies,
# some share a size without sharing content, some are hard links), warm page
# cache, and prints the ratios.
#
# Ours runs twice per round: "first" starts from an empty hash cache (a fresh
# HOME), "second" rescans with the cache that the first run filled.
# Targets: first <= 0.5 x the fastest peer; second <= 0.6 x first.
#
#   bench/compare/duplicates.sh [TREE_DIR]     (default: $BENCH_DIR or /tmp/velmor-dup-bench)
#   RUNS=5 BUILD_DIR=build/release bench/compare/duplicates.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

bench_dir="${1:-${BENCH_DIR:-/tmp/velmor-dup-bench}}"
runs="${RUNS:-3}"
build_dir="${BUILD_DIR:-build/release}"
invoke="$PWD/$build_dir/velmor-invoke"
tree="$bench_dir/tree"

for tool in rmlint jdupes fdupes hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "duplicates.sh: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

if [ ! -x "$invoke" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target velmor-invoke
fi

# The same tree on every run.
bench/compare/generate_tree.sh "$bench_dir"

files=$(find "$tree" -type f | wc -l)
bytes=$(du -sb "$tree" | cut -f1)
echo "tree: $tree ($files files, $(python3 -c "print(f'{$bytes / 1e9:.2f}')") GB)"

# A throw-away HOME for each first run; the second run reuses a HOME whose
# hash cache is filled beforehand. The files were written before the cache
# rows, so the cache's same-second guard trusts the rows.
fresh_home="$bench_dir/home-fresh"
warm_home="$bench_dir/home-warm"
work="$bench_dir/work"  # rmlint writes its reports into the current folder
mkdir -p "$work"
options="{\"options\":{\"roots\":[\"$tree\"]}}"
rm -rf "$warm_home" && mkdir -p "$warm_home"
HOME="$warm_home" "$invoke" start_duplicates_scan "$options" 2>/dev/null >"$bench_dir/ours.json"

# Both finders must agree before their times mean anything.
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

json="$(mktemp)"
cd "$work"
# rmlint replaces its output file, so it must never be pointed at /dev/null.
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$json" \
  --prepare "rm -rf '$fresh_home' && mkdir -p '$fresh_home'" -n velmor-first \
    "HOME='$fresh_home' '$invoke' start_duplicates_scan '$options' >/dev/null 2>&1" \
  --prepare "true" -n velmor-second \
    "HOME='$warm_home' '$invoke' start_duplicates_scan '$options' >/dev/null 2>&1" \
  --prepare "true" -n rmlint "rmlint -T df -o fdupes:$work/rmlint.fdupes '$tree'" \
  --prepare "true" -n jdupes "jdupes -r -q '$tree' >/dev/null" \
  --prepare "true" -n fdupes "fdupes -r -q '$tree' >/dev/null"
cd - >/dev/null

python3 - "$json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
wall = {name: r["median"] for name, r in results.items()}
cpu = {name: r["user"] + r["system"] for name, r in results.items()}
print()
print("median wall seconds, mean cpu seconds (user + system):")
for name in ["velmor-first", "velmor-second", "rmlint", "jdupes", "fdupes"]:
    print(f"  {name:14s} {wall[name]:8.3f} s   cpu {cpu[name]:8.3f} s")
peers = ["rmlint", "jdupes", "fdupes"]
fastest = min(peers, key=lambda name: wall[name])
print()
print(f"first / fastest peer ({fastest}): {wall['velmor-first'] / wall[fastest]:.2f}  (target <= 0.50)")
for name in peers:
    print(f"first / {name:6s}: {wall['velmor-first'] / wall[name]:.2f}")
print(f"second / first: {wall['velmor-second'] / wall['velmor-first']:.2f}  (target <= 0.60)")
PY
rm -f "$json"
