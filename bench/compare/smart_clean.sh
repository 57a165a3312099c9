#!/usr/bin/env bash
# Times a whole Smart Clean scan (`velmor-invoke start_smart_scan`: start-up,
# discovery, parallel measuring, safety verdicts, the database write) against
# `du -s` over the same folders, on two generated homes of about 100,000 cache
# entries spread over the catalogue's rules, one laid out as on macOS and one
# as on Linux (the same files at the rules' Linux locations), warm cache, and
# prints the ratios.
#
#   bench/compare/smart_clean.sh [BENCH_DIR]   (default: $BENCH_DIR or /tmp/velmor-smart-clean-bench)
#   RUNS=10 WARMUP=2 BUILD_DIR=build/release LAYOUTS="macos linux" bench/compare/smart_clean.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

bench_dir="${1:-${BENCH_DIR:-/tmp/velmor-smart-clean-bench}}"
runs="${RUNS:-5}"
warmup="${WARMUP:-2}"
build_dir="${BUILD_DIR:-build/release}"
layouts="${LAYOUTS:-macos linux}"
invoke="$(realpath -m "$build_dir/velmor-invoke")"

for tool in du python3; do
  command -v "$tool" >/dev/null || { echo "smart_clean.sh: $tool is missing" >&2; exit 1; }
done

if [ ! -x "$invoke" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target velmor-invoke
fi

# The folders the generator fills in each layout; du measures exactly these.
declare -A layout_folders=(
  [macos]="Library/Caches Library/Logs Library/Developer/Xcode/DerivedData .npm/_cacache .cache .cargo/registry .gradle/caches"
  [linux]=".cache .local/state .m2/repository .npm/_cacache .cargo/registry .gradle/caches"
)

# The same home on every run: a seeded generator, regenerated only when missing.
# Half of the files hold 1-2048 bytes, the others are empty. Both layouts get
# the same files in the same groups; the Linux one puts each group where the
# Linux counterpart of its rule looks. Xcode's 50 DerivedData projects become
# 50 JetBrains IDE caches (one item each, as before), and the crash reports a
# Maven repository (the system crash folder is not the home's).
generate() {
  local layout="$1" home="$2"
  rm -rf "$home"
  mkdir -p "$home/tmp"
  python3 - "$layout" "$home" <<'PY'
import os, random, sys
layout, home = sys.argv[1], sys.argv[2]
rng = random.Random(20240607)
count = 0
places = {
    "macos": {
        "app_cache": "Library/Caches/com.example.app{app:03d}/part{part}",
        "chrome": "Library/Caches/Google/Chrome/Default/Cache/Cache_Data/{bucket:02x}",
        "firefox": "Library/Caches/Firefox/cache2/entries",
        "homebrew": "Library/Caches/Homebrew",
        "logs": "Library/Logs",
        "crashes": "Library/Logs/DiagnosticReports",
        "projects": "Library/Developer/Xcode/DerivedData/App{project:02d}-abc/Build/p{part}",
    },
    "linux": {
        "app_cache": ".cache/com.example.app{app:03d}/part{part}",
        "chrome": ".cache/google-chrome/Default/Cache/Cache_Data/{bucket:02x}",
        "firefox": ".cache/mozilla/firefox/k3x9.default-release/cache2/entries",
        "homebrew": ".cache/Homebrew",
        "logs": ".local/state/app{app:02d}/logs",
        "crashes": ".m2/repository/org/example/crash",
        "projects": ".cache/JetBrains/IntelliJIdea{project:02d}/p{part}",
    },
}[layout]

def files(folder, n, prefix="f"):
    global count
    os.makedirs(folder, exist_ok=True)
    for i in range(n):
        with open(os.path.join(folder, f"{prefix}{i:05d}"), "wb") as out:
            if rng.random() < 0.5:
                out.write(b"c" * rng.randint(1, 2048))
        count += 1

def at(key, **names):
    return os.path.join(home, places[key].format(**names))

def plain(*parts):
    return os.path.join(home, *parts)

# system.user_caches: 200 application cache folders of 180 files.
for app in range(200):
    for part in range(3):
        files(at("app_cache", app=app, part=part), 60)
# browser.chrome, browser.firefox: whole folders.
for bucket in range(40):
    files(at("chrome", bucket=bucket), 200)
files(at("firefox"), 2000)
# dev.homebrew: each download is an item.
files(at("homebrew"), 2000, "bottle")
# dev.npm, dev.pip, dev.cargo.registry, dev.gradle: deep content stores, at the same place on both.
for a in range(64):
    files(plain(".npm/_cacache/content-v2/sha512", f"{a:02x}", "00"), 200)
for a in range(40):
    files(plain(".cache/pip/http-v2", f"{a:02x}"), 200)
files(plain(".cargo/registry/cache/index.crates.io"), 3000, "crate")
for crate in range(500):
    files(plain(".cargo/registry/src/index.crates.io", f"crate{crate:03d}", "src"), 14)
for group in range(80):
    files(plain(".gradle/caches/modules-2/files-2.1", f"group{group:02d}"), 100)
# system.user_logs (and on macOS system.crash_reports).
if layout == "macos":
    files(at("logs"), 1000, "app.log.")
else:
    for app in range(100):
        files(at("logs", app=app), 10, "app.log.")
files(at("crashes"), 500, "crash.ips.")
# 50 build-output projects: Xcode's DerivedData, or a Maven repository.
for project in range(50):
    for part in range(4):
        files(at("projects", project=project, part=part), 50)
print(f"generated {count} files under {home}")
PY
}

declare -A mean cpu
bench_layout() {
  local layout="$1"
  local home="$bench_dir/$layout/home"
  local stamp="$bench_dir/$layout/generated-v4"
  if [ ! -f "$stamp" ]; then
    generate "$layout" "$home"
    touch "$stamp"
  fi
  local files_total du_args=() folder
  files_total=$(find "$home" -type f | wc -l)
  echo "== $layout home: $home ($files_total files)"
  for folder in ${layout_folders[$layout]}; do du_args+=("$home/$folder"); done

  # One scan, outside the timing, to warm the cache and check the two agree.
  local result du_bytes
  result="$(mktemp)"
  env -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CONFIG_HOME \
    HOME="$home" TMPDIR="$home/tmp" "$invoke" start_smart_scan 2>/dev/null >"$result"
  du_bytes=$(du -s -B1 -c "${du_args[@]}" | tail -n 1 | cut -f1)
  python3 - "$result" "$du_bytes" <<'PY'
import json, sys
result = json.load(open(sys.argv[1]))
found = sum(f["sizeBytes"] for f in result["findings"])
print(f"velmor: {len(result['findings'])} findings, {found} bytes; du: {sys.argv[2]} bytes")
PY
  rm -f "$result"

  # The scan history grows by one scan per run; start each series from an empty database.
  rm -rf "$home/.local/share/ai.velmor.one"

  local velmor_command="env -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CONFIG_HOME HOME='$home' TMPDIR='$home/tmp' '$invoke' start_smart_scan"
  if command -v hyperfine >/dev/null; then
    local json
    json="$(mktemp)"
    hyperfine --style basic --warmup "$warmup" --runs "$runs" --output=null --export-json "$json" \
      -n velmor "$velmor_command" -n du "du -s ${du_args[*]@Q}"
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
    mean[velmor]=$(time_runs bash -c "$velmor_command")
    mean[du]=$(time_runs du -s "${du_args[@]}")
    cpu[velmor]=0
    cpu[du]=0
  fi

  # Wall-clock time is what the user waits for; CPU time (user + system) shows
  # the price of measuring on every core, and is disturbed less by a busy machine.
  python3 - "$layout" "${mean[velmor]}" "${mean[du]}" "${cpu[velmor]}" "${cpu[du]}" <<'PY'
import sys
layout = sys.argv[1]
ours, du, ours_cpu, du_cpu = map(float, sys.argv[2:])
print(f"{layout}: mean wall seconds: velmor {ours:.3f}  du {du:.3f}")
print(f"{layout}: wall ratio velmor/du: {ours / du:.2f}")
if ours_cpu > 0:
    print(f"{layout}: cpu seconds (user+system): velmor {ours_cpu:.3f}  du {du_cpu:.3f}")
    print(f"{layout}: cpu ratio velmor/du: {ours_cpu / du_cpu:.2f}")
PY
}

for layout in $layouts; do bench_layout "$layout"; done
