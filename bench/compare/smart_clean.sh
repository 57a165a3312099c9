#!/usr/bin/env bash
# Times a whole Smart Clean scan (`velmor-invoke start_smart_scan`: start-up,
# discovery, parallel measuring, safety verdicts, the database write) against
# `du -s` over the same folders, on a generated home of about 100,000 cache
# entries spread over the catalogue's rules, warm cache, and prints the ratio.
#
#   bench/compare/smart_clean.sh [BENCH_DIR]   (default: $BENCH_DIR or /tmp/velmor-smart-clean-bench)
#   RUNS=10 WARMUP=2 BUILD_DIR=build/release bench/compare/smart_clean.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

bench_dir="${1:-${BENCH_DIR:-/tmp/velmor-smart-clean-bench}}"
runs="${RUNS:-5}"
warmup="${WARMUP:-2}"
build_dir="${BUILD_DIR:-build/release}"
invoke="$(realpath -m "$build_dir/velmor-invoke")"
home="$bench_dir/home"
stamp="$bench_dir/generated-v2"

for tool in du python3; do
  command -v "$tool" >/dev/null || { echo "smart_clean.sh: $tool is missing" >&2; exit 1; }
done

if [ ! -x "$invoke" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target velmor-invoke
fi

# The folders the generator fills; du measures exactly these.
folders=(
  "Library/Caches" "Library/Logs" "Library/Developer/Xcode/DerivedData"
  ".npm/_cacache" ".cache" ".cargo/registry" ".gradle/caches"
)

# The same home on every run: a seeded generator, regenerated only when missing.
# Half of the files hold 1-2048 bytes, the others are empty.
if [ ! -f "$stamp" ]; then
  rm -rf "$home"
  mkdir -p "$home/tmp"
  python3 - "$home" <<'PY'
import os, random, sys
home = sys.argv[1]
rng = random.Random(20240607)
count = 0

def files(folder, n, prefix="f"):
    global count
    os.makedirs(folder, exist_ok=True)
    for i in range(n):
        with open(os.path.join(folder, f"{prefix}{i:05d}"), "wb") as out:
            if rng.random() < 0.5:
                out.write(b"c" * rng.randint(1, 2048))
        count += 1

def at(*parts):
    return os.path.join(home, *parts)

# system.user_caches: 200 application cache folders of 180 files.
for app in range(200):
    for part in range(3):
        files(at("Library/Caches", f"com.example.app{app:03d}", f"part{part}"), 60)
# browser.chrome, browser.firefox: whole folders.
for bucket in range(40):
    files(at("Library/Caches/Google/Chrome/Default/Cache/Cache_Data", f"{bucket:02x}"), 200)
files(at("Library/Caches/Firefox/cache2/entries"), 2000)
# dev.homebrew: each download is an item.
files(at("Library/Caches/Homebrew"), 2000, "bottle")
# dev.npm, dev.pip, dev.cargo.registry, dev.gradle: deep content stores.
for a in range(64):
    files(at(".npm/_cacache/content-v2/sha512", f"{a:02x}", "00"), 200)
for a in range(40):
    files(at(".cache/pip/http-v2", f"{a:02x}"), 200)
files(at(".cargo/registry/cache/index.crates.io"), 3000, "crate")
for crate in range(500):
    files(at(".cargo/registry/src/index.crates.io", f"crate{crate:03d}", "src"), 14)
for group in range(80):
    files(at(".gradle/caches/modules-2/files-2.1", f"group{group:02d}"), 100)
# system.user_logs and system.crash_reports.
files(at("Library/Logs"), 1000, "app.log.")
files(at("Library/Logs/DiagnosticReports"), 500, "crash.ips.")
# dev.xcode.derived_data: 50 projects.
for project in range(50):
    for part in range(4):
        files(at("Library/Developer/Xcode/DerivedData", f"App{project:02d}-abc", "Build", f"p{part}"), 50)
print(f"generated {count} files under {home}")
PY
  touch "$stamp"
fi

files_total=$(find "$home" -type f | wc -l)
echo "home: $home ($files_total files)"
du_args=()
for folder in "${folders[@]}"; do du_args+=("$home/$folder"); done

# One scan, outside the timing, to warm the cache and check the two agree.
scan() {
  HOME="$home" TMPDIR="$home/tmp" "$invoke" start_smart_scan 2>/dev/null
}
result="$(mktemp)"
scan >"$result"
du_bytes=$(du -s -B1 -c "${du_args[@]}" | tail -n 1 | cut -f1)
python3 - "$result" "$du_bytes" <<'PY'
import json, sys
result = json.load(open(sys.argv[1]))
found = sum(f["sizeBytes"] for f in result["findings"])
print(f"velmor: {len(result['findings'])} findings, {found} bytes; du: {sys.argv[2]} bytes")
PY
rm -f "$result"

# The scan history grows by one scan per run; start each series from an empty database.
rm -rf "$home/Library/Application Support/ai.velmor.one"

declare -A mean cpu
if command -v hyperfine >/dev/null; then
  json="$(mktemp)"
  hyperfine --style basic --warmup "$warmup" --runs "$runs" --output=null --export-json "$json" \
    -n velmor "env HOME='$home' TMPDIR='$home/tmp' '$invoke' start_smart_scan" \
    -n du "du -s ${du_args[*]@Q}"
  while read -r name wall cpu_time; do mean[$name]=$wall; cpu[$name]=$cpu_time; done < <(python3 - "$json" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(r["command"], r["mean"], r["user"] + r["system"])
PY
)
  rm -f "$json"
else
  time_runs() {
    for _ in $(seq "$warmup"); do "$@" >/dev/null 2>&1; done
    local start end
    start=$(date +%s.%N)
    for _ in $(seq "$runs"); do "$@" >/dev/null 2>&1; done
    end=$(date +%s.%N)
    python3 -c "print(($end - $start) / $runs)"
  }
  mean[velmor]=$(time_runs scan)
  mean[du]=$(time_runs du -s "${du_args[@]}")
  cpu[velmor]=0
  cpu[du]=0
fi

# Wall-clock time is what the user waits for; CPU time (user + system) shows
# the price of measuring on every core, and is disturbed less by a busy machine.
python3 - "${mean[velmor]}" "${mean[du]}" "${cpu[velmor]}" "${cpu[du]}" <<'PY'
import sys
ours, du, ours_cpu, du_cpu = map(float, sys.argv[1:])
print(f"mean wall seconds: velmor {ours:.3f}  du {du:.3f}")
print(f"wall ratio velmor/du: {ours / du:.2f}")
if ours_cpu > 0:
    print(f"cpu seconds (user+system): velmor {ours_cpu:.3f}  du {du_cpu:.3f}")
    print(f"cpu ratio velmor/du: {ours_cpu / du_cpu:.2f}")
PY
