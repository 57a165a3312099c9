#!/usr/bin/env bash
# The duplicate finder at scale: FILES small files (generate_many.py, default
# 100,000), warm page cache. Checks that our groups are the generator's
# manifest (sets of inodes), then times, in RUNS interleaved rounds,
# - velmor-first: `velmor-invoke start_duplicates_scan` with a fresh HOME (an
#   empty hash cache);
# - velmor-second: the same scan again on a HOME whose cache the first filled;
# - jdupes -r -q;
# with /usr/bin/time: wall, CPU (user + system) and peak RSS of each, means.
# Prints the load average before and after.
# Targets: first CPU <= jdupes', first peak RSS <= jdupes' + 50 MB, first wall
# <= 0.6 x jdupes'; second CPU <= 0.3 x first.
#
#   FILES=1000000 bench/compare/duplicates_scale.sh [BENCH_DIR]   (default /work/bench-data)
#   SEED=... for another tree of the same shape; RUNS, BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."

bench_dir="${1:-${BENCH_DIR:-/work/bench-data}}"
files="${FILES:-100000}"
seed="${SEED:-20261218}"
runs="${RUNS:-3}"
build_dir="${BUILD_DIR:-build/release}"
invoke="$PWD/$build_dir/velmor-invoke"
tree="$bench_dir/many-$files-$seed"

for tool in jdupes python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "duplicates_scale.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$invoke" ] || { echo "duplicates_scale.sh: $invoke is missing; build the release preset" >&2; exit 1; }

if [ ! -f "$tree.manifest.json" ]; then
  rm -rf "$tree"
  mkdir -p "$tree"
  python3 bench/compare/generate_many.py "$tree" "$files" "$seed"
fi
echo "== $tree: $(find "$tree" -type f | wc -l) files, $(du -sb "$tree" | cut -f1) bytes"

fresh_home="$bench_dir/home-fresh-$files"
warm_home="$bench_dir/home-warm-$files-$seed"
options="{\"options\":{\"roots\":[\"$tree\"]}}"
rm -rf "$warm_home" && mkdir -p "$warm_home"
HOME="$warm_home" "$invoke" start_duplicates_scan "$options" 2>/dev/null >"$bench_dir/ours-$files.json"
python3 - "$bench_dir/ours-$files.json" "$tree.manifest.json" <<'PY'
import json, os, sys
ours = [g["files"] for g in json.load(open(sys.argv[1]))]
manifest = json.load(open(sys.argv[2]))
ino = lambda path: os.stat(path).st_ino
ours_sets = {frozenset(ino(f["path"]) for f in g) for g in ours}
theirs = {frozenset(ino(p) for p in g) for g in manifest}
print(f"ours: {len(ours_sets)} groups; manifest: {len(theirs)} groups; equal: {ours_sets == theirs}")
PY
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$invoke" "$options" "$fresh_home" "$warm_home" "$tree" "$runs" <<'PY'
import os, shutil, subprocess, sys, tempfile
invoke, options, fresh, warm, tree, runs = sys.argv[1:6] + [int(sys.argv[6])]

def timed(argv, home=None):
    with tempfile.NamedTemporaryFile("r") as report:
        env = dict(os.environ, HOME=home) if home else os.environ
        subprocess.run(["/usr/bin/time", "-o", report.name, "-f", "%e %U %S %M"] + argv, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        wall, user, system, rss = report.read().split()[-4:]
    return float(wall), float(user) + float(system), int(rss) / 1024

names = ["velmor-first", "velmor-second", "jdupes"]
figures = {name: [] for name in names}
for _ in range(runs):
    shutil.rmtree(fresh, ignore_errors=True)
    os.makedirs(fresh)
    figures["velmor-first"].append(timed([invoke, "start_duplicates_scan", options], fresh))
    figures["velmor-second"].append(timed([invoke, "start_duplicates_scan", options], warm))
    figures["jdupes"].append(timed(["jdupes", "-r", "-q", tree]))
shutil.rmtree(fresh, ignore_errors=True)
mean = {name: [sum(v[i] for v in figures[name]) / runs for i in range(3)] for name in names}
print(f"means of {runs} interleaved rounds: wall s, cpu s (user + system), peak RSS MB")
for name in names:
    wall, cpu, rss = mean[name]
    print(f"  {name:14s} {wall:8.3f} s  cpu {cpu:8.3f} s  rss {rss:8.1f} MB")
first, second, jd = mean["velmor-first"], mean["velmor-second"], mean["jdupes"]
print(f"first wall / jdupes:  {first[0] / jd[0]:.2f}  (target <= 0.6)")
print(f"first cpu / jdupes:   {first[1] / jd[1]:.2f}  (target <= 1.00)")
print(f"first rss - jdupes:   {first[2] - jd[2]:+.1f} MB  (target <= +50)")
print(f"second cpu / first:   {second[1] / first[1]:.2f}  (target <= 0.3)")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
