#!/usr/bin/env bash
# Times the scan walk (velmor_walk_bench) against `find -printf '%s %p\n'` and
# `gdu -n -p` on a generated tree of about 200,000 entries, warm cache, and
# prints the ratios. Target: the walk is no slower than find.
#
#   bench/compare/walk.sh [TREE_DIR]      (default: $BENCH_DIR or /tmp/velmor-walk-bench)
#   RUNS=10 WARMUP=3 BUILD_DIR=build/release bench/compare/walk.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

tree_dir="${1:-${BENCH_DIR:-/tmp/velmor-walk-bench}}"
runs="${RUNS:-10}"
warmup="${WARMUP:-3}"
build_dir="${BUILD_DIR:-build/release}"
walker="$build_dir/bench/velmor_walk_bench"
tree="$tree_dir/tree"
stamp="$tree_dir/generated-v1"

for tool in find gdu python3; do
  command -v "$tool" >/dev/null || { echo "walk.sh: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

if [ ! -x "$walker" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target velmor_walk_bench
fi

# The same tree on every run: a seeded generator, regenerated only when missing.
# Folders fan out 3-12 wide down to depth 9; one file in eight has 1-4096
# bytes, the rest are empty; about one folder in a hundred is a package.
if [ ! -f "$stamp" ]; then
  rm -rf "$tree"
  mkdir -p "$tree"
  python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20240601)
target = 200_000
count = 0
queue = [(root, 0)]
extensions = ["txt", "jpg", "pdf", "json", "rs", "mp3", "zip", "log", "", "md"]
while queue and count < target:
    folder, depth = queue.pop(0)
    for i in range(rng.randint(8, 40)):
        if count >= target:
            break
        ext = rng.choice(extensions)
        name = f"file{i:03d}" + (f".{ext}" if ext else "")
        with open(os.path.join(folder, name), "wb") as out:
            if rng.random() < 0.125:
                out.write(b"v" * rng.randint(1, 4096))
        count += 1
    if depth < 9:
        for i in range(rng.randint(3, 12)):
            if count >= target:
                break
            name = f"dir{i:02d}" + (".app" if rng.random() < 0.01 else "")
            path = os.path.join(folder, name)
            os.mkdir(path)
            count += 1
            queue.append((path, depth + 1))
print(f"generated {count} entries under {root}")
PY
  touch "$stamp"
fi

entries=$(find "$tree" | wc -l)
echo "tree: $tree ($entries entries)"
echo "ours: $("$walker" --hidden "$tree")"
# Warm the cache before any timing.
find "$tree" -printf '%s %p\n' >/dev/null

commands=(
  "$walker --hidden $tree"
  "find $tree -printf '%s %p\\n'"
  "gdu -n -p $tree"
)
names=(velmor find gdu)

# Wall-clock means, and CPU time (user + system) means, which a busy machine
# disturbs less; the loop fallback measures wall-clock time only.
declare -A mean cpu
if command -v hyperfine >/dev/null; then
  json="$(mktemp)"
  hyperfine --style basic --warmup "$warmup" --runs "$runs" --output=null --export-json "$json" \
    -n velmor "${commands[0]}" -n find "${commands[1]}" -n gdu "${commands[2]}"
  while read -r name wall cpu_time; do mean[$name]=$wall; cpu[$name]=$cpu_time; done < <(python3 - "$json" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(r["command"], r["mean"], r["user"] + r["system"])
PY
)
  rm -f "$json"
else
  for i in "${!commands[@]}"; do
    for _ in $(seq "$warmup"); do bash -c "${commands[$i]}" >/dev/null; done
    start=$(date +%s.%N)
    for _ in $(seq "$runs"); do bash -c "${commands[$i]}" >/dev/null; done
    end=$(date +%s.%N)
    mean[${names[$i]}]=$(python3 -c "print(($end - $start) / $runs)")
    cpu[${names[$i]}]=0
    echo "${names[$i]}: mean ${mean[${names[$i]}]} s over $runs runs"
  done
fi

python3 - "${mean[velmor]}" "${mean[find]}" "${mean[gdu]}" "${cpu[velmor]}" "${cpu[find]}" "${cpu[gdu]}" <<'PY'
import sys
ours, find, gdu, ours_cpu, find_cpu, gdu_cpu = map(float, sys.argv[1:])
print(f"wall seconds: velmor {ours:.4f}  find {find:.4f}  gdu {gdu:.4f}")
print(f"wall ratio velmor/find: {ours / find:.2f}  (target <= 1.00)")
print(f"wall ratio velmor/gdu:  {ours / gdu:.2f}")
if ours_cpu > 0:
    print(f"cpu seconds (user+system): velmor {ours_cpu:.4f}  find {find_cpu:.4f}  gdu {gdu_cpu:.4f}")
    print(f"cpu ratio velmor/find: {ours_cpu / find_cpu:.2f}  velmor/gdu: {ours_cpu / gdu_cpu:.2f}")
PY
