#!/usr/bin/env bash
# Makes a seeded tree of the file-scanning benchmarks once; regenerated only
# when its stamp is missing. File contents are slices of one seeded random
# pool behind a per-file header, so every original is distinct and writing
# stays fast. Two shapes:
#
# - small (BENCH_DIR/tree; duplicates.sh, security.sh): about 40,000 files of
#   1 KiB to 50 MB, about 3 GB, mostly below 32 KiB; a quarter of the files
#   are copies, some share a size without sharing content, some are hard links.
# - large (BENCH_DIR/tree-large; duplicates.sh): about 10,000 files of 32 KiB
#   to 50 MB, about 7 GB; a quarter of the files are copies, and 500 near-twins
#   differ from an original in one byte at its start, middle or end.
#
#   bench/compare/generate_tree.sh BENCH_DIR [small|large]
set -euo pipefail

bench_dir="$1"
shape="${2:-small}"
case "$shape" in
  small) tree="$bench_dir/tree"; stamp="$bench_dir/generated-v1" ;;
  large) tree="$bench_dir/tree-large"; stamp="$bench_dir/generated-large-v1" ;;
  *) echo "generate_tree.sh: unknown shape $shape (small or large)" >&2; exit 1 ;;
esac
[ -f "$stamp" ] && exit 0
rm -rf "$tree"
mkdir -p "$tree"
python3 - "$tree" "$shape" <<'PY'
import math, os, random, sys

root, shape = sys.argv[1], sys.argv[2]
small = shape == "small"
rng = random.Random(20240612 if small else 20261217)
pool = rng.randbytes(64 << 20)

def size_between(low, high):
    return int(math.exp(rng.uniform(math.log(low), math.log(high))))

def pick_size():
    draw = rng.random()
    if small:
        if draw < 0.003:
            return size_between(1 << 20, 50_000_000)
        if draw < 0.10:
            return size_between(32 << 10, 1 << 20)
        return size_between(1024, 32 << 10)
    # About 0.7 MB on average: 1.5% of 2 to 50 MB, the rest 32 KiB to 2 MiB.
    if draw < 0.015:
        return size_between(2 << 20, 50_000_000)
    return size_between(32 << 10, 2 << 20)

def content(index, size):
    header = (f"velmor bench file {index:08d}\n" if small else f"velmor large bench file {index:06d}\n").encode()
    body_size = max(0, size - len(header))
    start = rng.randrange(len(pool))
    body = bytearray()
    while len(body) < body_size:
        take = min(body_size - len(body), len(pool) - start)
        body += pool[start:start + take]
        start = 0
    return (header + bytes(body))[:size]

grid = 20 if small else 10
folders = []
for top in range(grid):
    for sub in range(grid):
        folder = os.path.join(root, f"area{top:02d}", f"folder{sub:02d}")
        os.makedirs(folder, exist_ok=True)
        folders.append(folder)

extensions = ["bin", "jpg", "pdf", "txt", "mp4", "zip", "dat"]
written = []  # (path, size, bytes of originals that may be copied)
total_files = 0
total_bytes = 0

def write(path, data):
    global total_files, total_bytes
    with open(path, "wb") as out:
        out.write(data)
    total_files += 1
    total_bytes += len(data)

originals = 28_500 if small else 7_000
for index in range(originals):
    size = pick_size()
    path = os.path.join(rng.choice(folders), f"file{index:05d}.{rng.choice(extensions)}")
    write(path, content(index, size))
    written.append((path, size))

# Copies: one to three copies of randomly chosen originals, a quarter of all files.
copies, wanted = 0, 10_000 if small else 2_500
while copies < wanted:
    source, size = rng.choice(written)
    with open(source, "rb") as handle:
        data = handle.read()
    for n in range(min(rng.randint(1, 3), wanted - copies)):
        stem, ext = os.path.splitext(os.path.basename(source))
        name = rng.choice([f"{stem} copy{ext}", f"{stem} ({n + 1}){ext}", f"{stem}-{copies}{ext}"])
        write(os.path.join(rng.choice(folders), f"c{copies:05d} {name}"), data)
        copies += 1

# Same size, different content, one byte changed. At the start: a different
# partial hash. In the middle: the same partial hash when the file is over
# 128 KiB, so only the full content tells them apart. At the end (large shape
# only): a different partial hash, from the file's last 64 KiB.
positions = [lambda n: 0, lambda n: n // 2] + ([] if small else [lambda n: n - 1])
for k in range(1_000 if small else 500):
    source, size = rng.choice(written)
    with open(source, "rb") as handle:
        data = bytearray(handle.read())
    data[positions[k % len(positions)](len(data))] ^= 0xFF
    write(os.path.join(rng.choice(folders), f"twin{k:04d}.dat"), bytes(data))

# Hard links (small shape): 500 more names for existing originals (no more data).
for k in range(500 if small else 0):
    source, _ = rng.choice(written)
    os.link(source, os.path.join(rng.choice(folders), f"link{k:03d}.lnk"))
    total_files += 1

print(f"generated {total_files} files, {total_bytes / 1e9:.2f} GB of data under {root}")
PY
touch "$stamp"
