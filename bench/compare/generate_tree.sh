#!/usr/bin/env bash
# Makes the seeded tree of the file-scanning benchmarks (duplicates.sh,
# security.sh) once: about 40,000 files of 1 KiB to 50 MB, about 3 GB; a
# quarter of the files are copies, some share a size without sharing content,
# some are hard links. Regenerated only when its stamp is missing. File
# contents are slices of one seeded random pool behind a per-file header, so
# every original is distinct and writing stays fast.
#
#   bench/compare/generate_tree.sh BENCH_DIR     (the tree goes to BENCH_DIR/tree)
set -euo pipefail

bench_dir="$1"
tree="$bench_dir/tree"
stamp="$bench_dir/generated-v1"
[ -f "$stamp" ] && exit 0
rm -rf "$tree"
mkdir -p "$tree"
python3 - "$tree" <<'PY'
import math, os, random, sys

root = sys.argv[1]
rng = random.Random(20240612)
pool = rng.randbytes(64 << 20)

def size_between(low, high):
    return int(math.exp(rng.uniform(math.log(low), math.log(high))))

def pick_size():
    draw = rng.random()
    if draw < 0.003:
        return size_between(1 << 20, 50_000_000)
    if draw < 0.10:
        return size_between(32 << 10, 1 << 20)
    return size_between(1024, 32 << 10)

def content(index, size):
    header = f"velmor bench file {index:08d}\n".encode()
    body_size = max(0, size - len(header))
    start = rng.randrange(len(pool))
    body = bytearray()
    while len(body) < body_size:
        take = min(body_size - len(body), len(pool) - start)
        body += pool[start:start + take]
        start = 0
    return (header + bytes(body))[:size]

folders = []
for top in range(20):
    for sub in range(20):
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

originals = 28_500
for index in range(originals):
    size = pick_size()
    path = os.path.join(rng.choice(folders), f"file{index:05d}.{rng.choice(extensions)}")
    write(path, content(index, size))
    written.append((path, size))

# Copies: 10,000 files, one to three copies of randomly chosen originals.
copies = 0
while copies < 10_000:
    source, size = rng.choice(written)
    with open(source, "rb") as handle:
        data = handle.read()
    for n in range(min(rng.randint(1, 3), 10_000 - copies)):
        stem, ext = os.path.splitext(os.path.basename(source))
        name = rng.choice([f"{stem} copy{ext}", f"{stem} ({n + 1}){ext}", f"{stem}-{copies}{ext}"])
        write(os.path.join(rng.choice(folders), f"c{copies:05d} {name}"), data)
        copies += 1

# Same size, different content: 1,000 files; half differ at the start (a
# different partial hash), half only in the middle (the same partial hash
# when the file is over 128 KiB, so only the full hash tells them apart).
for k in range(1_000):
    source, size = rng.choice(written)
    with open(source, "rb") as handle:
        data = bytearray(handle.read())
    position = 0 if k % 2 == 0 else len(data) // 2
    data[position] ^= 0xFF
    write(os.path.join(rng.choice(folders), f"twin{k:04d}.dat"), bytes(data))

# Hard links: 500 more names for existing originals (no more data).
for k in range(500):
    source, _ = rng.choice(written)
    os.link(source, os.path.join(rng.choice(folders), f"link{k:03d}.lnk"))
    total_files += 1

print(f"generated {total_files} files, {total_bytes / 1e9:.2f} GB of data under {root}")
PY
touch "$stamp"
