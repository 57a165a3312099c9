#!/usr/bin/env bash
# Single-thread BLAKE3 throughput: `b3sum --num-threads 1` against ours
# (bench/tools/velmor_b3sum) on the same 1 GiB file held in memory (/dev/shm,
# else a warm temporary file), each both mapping the file and reading it (ours
# in 256 KiB pieces, the way the app's file hasher reads). Prints the best of
# RUNS (default 5) interleaved runs of each, and the throughput ratios.
#   usage: bench/compare/blake3.sh            (after a release build)
#   env:   BUILD_DIR (default build/release), RUNS
set -euo pipefail
cd "$(dirname "$0")/../.."

build_dir=${BUILD_DIR:-build/release}
ours=$build_dir/bench/velmor_b3sum
runs=${RUNS:-5}
if [ ! -x "$ours" ]; then
  echo "blake3.sh: $ours is missing; run: cmake --preset release && cmake --build --preset release" >&2
  exit 1
fi
if ! command -v b3sum >/dev/null 2>&1; then
  echo "blake3.sh: b3sum is missing; run scripts/setup" >&2
  exit 1
fi

dir=/dev/shm
[ -d "$dir" ] && [ -w "$dir" ] || dir=${TMPDIR:-/tmp}
file=$(mktemp "$dir/velmor_blake3_XXXXXX")
trap 'rm -f "$file"' EXIT
head -c 1073741824 /dev/urandom >"$file"
cat "$file" >/dev/null  # warm the page cache when the file is on disk

expected=$(b3sum --num-threads 1 --no-names "$file")
for mode in "" --read; do
  # shellcheck disable=SC2086  # $mode is empty or one flag
  got=$("$ours" $mode "$file" | cut -d' ' -f1)
  if [ "$got" != "$expected" ]; then
    echo "blake3.sh: digests differ (${mode:-map}): b3sum $expected, ours $got" >&2
    exit 1
  fi
done

# Wall seconds of one run of the command.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }

# Both programs map the file by default; b3sum --no-mmap and ours --read
# read it instead (b3sum then runs on one thread as well).
labels=("b3sum --num-threads 1 (mapped)" "b3sum --no-mmap (read)" "velmor_b3sum (mapped)" "velmor_b3sum --read (256 KiB)")
commands=("b3sum --num-threads 1" "b3sum --no-mmap" "$ours" "$ours --read")
best=("" "" "" "")
for _ in $(seq "$runs"); do
  for i in "${!commands[@]}"; do
    # shellcheck disable=SC2086  # each entry is a command and its flags
    best[i]=$(smaller "${best[i]}" "$(seconds ${commands[i]} "$file")")
  done
done

echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); 1 GiB file in $dir; best of $runs runs"
for i in "${!labels[@]}"; do
  awk -v label="${labels[i]}" -v s="${best[i]}" 'BEGIN { printf "%-34s %7.3f s %6.2f GiB/s\n", label, s, 1 / s }'
done
awk -v b="${best[0]}" -v o="${best[2]}" 'BEGIN { printf "ratio ours/b3sum throughput, both mapped: %.2f\n", b / o }'
awk -v b="${best[1]}" -v o="${best[3]}" 'BEGIN { printf "ratio ours/b3sum throughput, both read:   %.2f\n", b / o }'
