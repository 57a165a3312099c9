#!/usr/bin/env bash
# Times the storage breakdown job (velmor-invoke start_storage_breakdown, the
# whole job: start-up, volume figures, ten categories, the stored row) against
# `du -s` and `gdu -n -p -s` over the same folders of a generated home folder
# of about 200,000 entries, warm cache, and prints the ratios.
# Target: the job is no slower than gdu.
#
# Each location is walked on one thread and the categories side by side, so
# the job is fastest when the entries are spread over the categories (SHAPE
# "spread", the default) and slowest when one folder holds them all (SHAPE
# "one-folder": every entry under Documents).
#
#   bench/compare/storage.sh [BENCH_DIR]      (default: $BENCH_DIR or /tmp/velmor-storage-bench)
#   SHAPE=one-folder RUNS=10 WARMUP=3 BUILD_DIR=build/release bench/compare/storage.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

bench_dir="${1:-${BENCH_DIR:-/tmp/velmor-storage-bench}}"
runs="${RUNS:-10}"
warmup="${WARMUP:-3}"
build_dir="${BUILD_DIR:-build/release}"
shape="${SHAPE:-spread}"
invoke="$(realpath -m "$build_dir/velmor-invoke")"
home="$bench_dir/$shape/home"
stamp="$bench_dir/$shape/generated-v2"
case "$shape" in spread|one-folder) ;; *) echo "storage.sh: SHAPE is spread or one-folder" >&2; exit 2 ;; esac

for tool in du gdu python3 hyperfine; do
  command -v "$tool" >/dev/null || { echo "storage.sh: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

if [ ! -x "$invoke" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target velmor-invoke
fi

# The same home on every run: a seeded generator, regenerated only when
# missing. The entries are shared out over the category folders roughly as a
# working home holds them (documents, downloads, pictures and caches first);
# folders fan out 3-10 wide down to depth 7; one file in four has 1-16384
# bytes, the rest are empty.
if [ ! -f "$stamp" ]; then
  rm -rf "$home"
  mkdir -p "$home"
  python3 - "$home" "$shape" <<'PY'
import os, random, sys
home, shape = sys.argv[1], sys.argv[2]
rng = random.Random(20240607)
shares = {
    "Documents": 0.24, "Desktop": 0.04, "Pictures": 0.10, "Videos": 0.02, "Music": 0.06,
    "Downloads": 0.14, "Android": 0.04, ".npm": 0.06, ".cargo": 0.04,
    ".cache": 0.16, ".thunderbird": 0.06, ".local/share/evolution": 0.04,
}
if shape == "one-folder":
    shares = {"Documents": 1.0}
total = 200_000
extensions = ["txt", "jpg", "pdf", "json", "rs", "mp3", "zip", "log", "", "md"]
generated = 0
for folder, share in shares.items():
    target = int(total * share)
    root = os.path.join(home, folder)
    os.makedirs(root)
    count = 0
    queue = [(root, 0)]
    while queue and count < target:
        current, depth = queue.pop(0)
        for i in range(rng.randint(8, 40)):
            if count >= target:
                break
            ext = rng.choice(extensions)
            with open(os.path.join(current, f"file{i:03d}" + (f".{ext}" if ext else "")), "wb") as out:
                if rng.random() < 0.25:
                    out.write(b"v" * rng.randint(1, 16384))
            count += 1
        if depth < 7:
            for i in range(rng.randint(3, 10)):
                if count >= target:
                    break
                path = os.path.join(current, f"dir{i:02d}")
                os.mkdir(path)
                count += 1
                queue.append((path, depth + 1))
    generated += count
print(f"generated {generated} entries under {home}")
PY
  touch "$stamp"
fi

# The folders the job measures that exist in the generated home, and the
# system-wide application folders it measures on every Linux machine.
folders=()
for location in Applications Documents Desktop Pictures Videos Music Downloads .npm .cargo .rustup .gradle \
                .m2 .android Android .local/share/pnpm .cache .thunderbird .local/share/evolution \
                .local/share/flatpak; do
  [ -e "$home/$location" ] && folders+=("$home/$location")
done
for location in /var/lib/flatpak /var/lib/snapd/snaps /opt; do
  [ -e "$location" ] && folders+=("$location")
done
quoted_folders=$(printf "'%s' " "${folders[@]}")

entries=$(find "${folders[@]}" | wc -l)
echo "home ($shape): $home ($entries entries in ${#folders[@]} folders)"

# Sizes first: the three must agree on what they measure.
result="$(HOME="$home" "$invoke" start_storage_breakdown 2>/dev/null)"
ours=$(python3 -c 'import json,sys; r=json.loads(sys.argv[1]); print(sum(c["bytes"] for c in r["categories"] if c["method"]=="measured"))' "$result")
du_total=$(du -s -c -B1 "${folders[@]}" | tail -1 | cut -f1)
echo "measured bytes: velmor $ours  du $du_total"
[ "$ours" = "$du_total" ] || echo "storage.sh: the job and du disagree on the size" >&2

# gdu takes one folder per run, so it gets the whole home: the category
# folders and the job's small data folder, all spread over its workers.
commands=(
  "env HOME='$home' $invoke start_storage_breakdown"
  "du -s $quoted_folders"
  "gdu -n -p -s '$home'"
)

json="$(mktemp)"
trap 'rm -f "$json"' EXIT
hyperfine --style basic --warmup "$warmup" --runs "$runs" --output=null --export-json "$json" \
  -n velmor "${commands[0]}" -n du "${commands[1]}" -n gdu-home "${commands[2]}"

python3 - "$json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
wall = {name: r["mean"] for name, r in results.items()}
cpu = {name: r["user"] + r["system"] for name, r in results.items()}
ours = wall["velmor"]
print("wall seconds: " + "  ".join(f"{name} {value:.4f}" for name, value in wall.items()))
print("cpu seconds (user+system): " + "  ".join(f"{name} {value:.4f}" for name, value in cpu.items()))
print(f"wall ratio velmor/gdu-home: {ours / wall['gdu-home']:.2f}  (target <= 1.00)")
print(f"wall ratio velmor/du:       {ours / wall['du']:.2f}")
print(f"cpu ratio velmor/gdu-home: {cpu['velmor'] / cpu['gdu-home']:.2f}  velmor/du: {cpu['velmor'] / cpu['du']:.2f}")
PY
