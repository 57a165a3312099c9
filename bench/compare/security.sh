#!/usr/bin/env bash
# Times the malware scan (`velmor-invoke start_security_scan`, custom scope,
# hidden entries on) against `clamscan -r -i -d list.hsb` and against hashing
# every file with `sha256sum` and `openssl dgst -sha256` on all cores, on the
# seeded tree of duplicates.sh (about 40,000 files, 3 GB), warm page cache.
#
# The definitions: 1,000,000 random SHA-256 plus the hashes of 20 files of the
# tree (under 16 MiB), in threat_definitions and, in ClamAV's
# `sha256:size:name` form, in a .hsb file. Every tool must report the same 20
# planted paths (and their copies) before the times mean anything.
#
# Ours runs twice per round: "first" with an empty hash cache (a copy of a HOME
# that holds only the definitions), "second" with the cache a first scan filled.
# Targets: first <= 0.1 x clamscan; first within 1.5 x parallel openssl.
#
#   bench/compare/security.sh [BENCH_DIR]     (default: $BENCH_DIR or /tmp/velmor-dup-bench)
#   RUNS=5 BUILD_DIR=build/release bench/compare/security.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

bench_dir="${1:-${BENCH_DIR:-/tmp/velmor-dup-bench}}"
runs="${RUNS:-3}"
build_dir="${BUILD_DIR:-build/release}"
invoke="$PWD/$build_dir/velmor-invoke"
tree="$bench_dir/tree"
work="$bench_dir/security"
cores="$(nproc)"

for tool in clamscan sha256sum openssl hyperfine python3 sqlite3; do
  command -v "$tool" >/dev/null || { echo "security.sh: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
if [ ! -x "$invoke" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target velmor-invoke
fi

bench/compare/generate_tree.sh "$bench_dir"
files=$(find "$tree" -type f | wc -l)
bytes=$(du -sb "$tree" | cut -f1)
echo "tree: $tree ($files files, $(python3 -c "print(f'{$bytes / 1e9:.2f}')") GB)"

# A HOME with the definitions and includeHiddenFiles on, and no hash cache yet.
rm -rf "$work" && mkdir -p "$work"
template="$work/home-template"
mkdir -p "$template"
run_invoke() { HOME="$1" XDG_DATA_HOME= XDG_CONFIG_HOME= XDG_CACHE_HOME= XDG_STATE_HOME= "$invoke" "${@:2}"; }
settings="$(run_invoke "$template" get_settings '{}' 2>/dev/null)"
hidden_on="$(python3 -c 'import json,sys; s=json.loads(sys.argv[1]); s["scanning"]["includeHiddenFiles"]=True; print(json.dumps({"settings": s}))' "$settings")"
run_invoke "$template" update_settings "$hidden_on" >/dev/null 2>&1
db="$template/.local/share/ai.velmor.one/velmor.db"
python3 - "$tree" "$db" "$work/list.hsb" "$work/planted.txt" <<'PY'
import hashlib, os, random, sqlite3, sys

tree, db_path, hsb_path, planted_path = sys.argv[1:]
rng = random.Random(20261216)
candidates = []
for folder, _, names in os.walk(tree):
    for name in names:
        path = os.path.join(folder, name)
        size = os.path.getsize(path)
        if 1 <= size < 16 << 20 and not os.path.islink(path):
            candidates.append(path)
candidates.sort()
chosen = rng.sample(candidates, 20)
rows = []
for index, path in enumerate(chosen):
    with open(path, "rb") as handle:
        data = handle.read()
    rows.append((hashlib.sha256(data).hexdigest(), len(data), f"Velmor.Bench.{index}"))
for index in range(1_000_000):
    rows.append((rng.randbytes(32).hex(), rng.randrange(1, 1 << 24), f"Velmor.Random.{index}"))
db = sqlite3.connect(db_path)
db.executemany("INSERT OR IGNORE INTO threat_definitions(kind, value, name, severity, source_version) "
               "VALUES ('sha256', ?, ?, 'high', 'bench')", [(h, name) for h, _, name in rows])
db.commit()
db.close()
with open(hsb_path, "w") as out:
    for digest, size, name in rows:
        out.write(f"{digest}:{size}:{name}\n")
# Every file whose content is one of the 20 (copies and hard links included).
wanted = {digest for digest, _, _ in rows[:20]}
planted = []
for folder, _, names in os.walk(tree):
    for name in names:
        path = os.path.join(folder, name)
        if os.path.getsize(path) < 16 << 20:
            with open(path, "rb") as handle:
                if hashlib.sha256(handle.read()).hexdigest() in wanted:
                    planted.append(path)
with open(planted_path, "w") as out:
    out.write("\n".join(sorted(planted)) + "\n")
print(f"definitions: {len(rows)} ({len(planted)} planted paths in the tree)")
PY

options="{\"scope\":\"custom\",\"roots\":[\"$tree\"]}"
fresh_home="$work/home-fresh"
warm_home="$work/home-warm"
rm -rf "$warm_home" && cp -a "$template" "$warm_home"
run_invoke "$warm_home" start_security_scan "$options" 2>/dev/null >"$work/ours.json"
clamscan -r -i --no-summary -d "$work/list.hsb" "$tree" >"$work/clamscan.txt" || true
find "$tree" -type f -print0 | xargs -0 -P "$cores" -n 256 sha256sum >"$work/sha256sum.txt"

# All must name the same planted paths.
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
planted = set(open(f"{work}/planted.txt").read().split("\n")) - {""}
ours = {d["path"] for d in json.load(open(f"{work}/ours.json"))["detections"] if d["class"] == "threat"}
clam = {line.rsplit(": ", 1)[0] for line in open(f"{work}/clamscan.txt") if line.endswith(" FOUND\n")}
wanted = {line.split(":")[0] for line in open(f"{work}/list.hsb").readlines()[:20]}
hashed = {line[66:].rstrip("\n") for line in open(f"{work}/sha256sum.txt") if line[:64] in wanted}
print(f"planted {len(planted)}; ours {len(ours)}, clamscan {len(clam)}, sha256sum {len(hashed)}; "
      f"all the same: {planted == ours == clam == hashed}")
if not planted == ours == clam == hashed:
    sys.exit("security.sh: the tools disagree; the times would mean nothing")
PY

json="$(mktemp)"
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$json" \
  --prepare "rm -rf '$fresh_home' && cp -a '$template' '$fresh_home'" -n velmor-first \
    "HOME='$fresh_home' XDG_DATA_HOME= XDG_CONFIG_HOME= XDG_CACHE_HOME= XDG_STATE_HOME= '$invoke' start_security_scan '$options' >/dev/null 2>&1" \
  --prepare "true" -n velmor-second \
    "HOME='$warm_home' XDG_DATA_HOME= XDG_CONFIG_HOME= XDG_CACHE_HOME= XDG_STATE_HOME= '$invoke' start_security_scan '$options' >/dev/null 2>&1" \
  --prepare "true" -n clamscan "clamscan -r -i --no-summary -d '$work/list.hsb' '$tree' >/dev/null || true" \
  --prepare "true" -n sha256sum "find '$tree' -type f -print0 | xargs -0 -P $cores -n 256 sha256sum >/dev/null" \
  --prepare "true" -n openssl "find '$tree' -type f -print0 | xargs -0 -P $cores -n 256 openssl dgst -sha256 >/dev/null"

python3 - "$json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
wall = {name: r["median"] for name, r in results.items()}
cpu = {name: r["user"] + r["system"] for name, r in results.items()}
print()
print("median wall seconds, mean cpu seconds (user + system):")
for name in ["velmor-first", "velmor-second", "clamscan", "sha256sum", "openssl"]:
    print(f"  {name:14s} {wall[name]:8.3f} s   cpu {cpu[name]:8.3f} s")
print()
print(f"first / clamscan:  {wall['velmor-first'] / wall['clamscan']:.3f}  (target <= 0.10)")
print(f"first / openssl:   {wall['velmor-first'] / wall['openssl']:.2f}  (target <= 1.50)")
print(f"first / sha256sum: {wall['velmor-first'] / wall['sha256sum']:.2f}")
print(f"second / first:    {wall['velmor-second'] / wall['velmor-first']:.2f}")
PY
rm -f "$json"
