#!/usr/bin/env python3
"""Makes a seeded tree of many small files for the duplicate finder at scale,
and a manifest of the groups of identical files it holds.

    generate_many.py TREE FILES [SEED]

About FILES files of 1 KiB to 16 KiB (log-uniform, ~5.5 KB on average; the
finder leaves out files below 1 KiB unless asked),
about 100 to a folder, in the proportions of generate_tree.sh's small shape:
71% originals, 25% copies of originals (one to three each), 2.5% files that
share a size with an original but differ in one byte (at the start or in the
middle; two of them made from the same original at the same place are
identical to each other) and 1.25% hard links to originals.

The manifest (TREE.manifest.json) lists every set of two or more distinct
files (inodes) with the same bytes, each as the list of its paths, hard links
included. The default seed makes the developers' tree; another seed makes a
tree of the same shape that nobody tuned for.
"""
import json
import math
import os
import random
import sys

root, files = sys.argv[1], int(sys.argv[2])
seed = int(sys.argv[3]) if len(sys.argv) > 3 else 20261218
rng = random.Random(seed)
pool = rng.randbytes(16 << 20)

originals = files * 71 // 100
copies_wanted = files // 4
twins = files // 40
links = files - originals - copies_wanted - twins

per_folder = 100
folder_count = max(1, (files + per_folder - 1) // per_folder)
side = max(1, math.isqrt(folder_count - 1) + 1)
folders = []
for index in range(folder_count):
    folder = os.path.join(root, f"area{index // side:04d}", f"folder{index % side:04d}")
    os.makedirs(folder, exist_ok=True)
    folders.append(folder)
extensions = ["bin", "jpg", "pdf", "txt", "dat", "json", "log"]


def size_between(low, high):
    return int(math.exp(rng.uniform(math.log(low), math.log(high))))


def content(index, size):
    header = f"velmor many-files bench {seed} {index:09d}\n".encode()
    start = rng.randrange(len(pool) - size)
    return (header + pool[start:start + size])[:size]


# content key -> list of paths with those bytes (hard links added later)
groups = {}
written = []  # (path, size, key)


def write(path, data, key):
    with open(path, "wb") as out:
        out.write(data)
    groups.setdefault(key, []).append(path)


for index in range(originals):
    size = size_between(1024, 16 << 10)
    path = os.path.join(rng.choice(folders), f"file{index:07d}.{rng.choice(extensions)}")
    write(path, content(index, size), ("original", index))
    written.append((path, size, ("original", index)))

copies = 0
while copies < copies_wanted:
    source, size, key = rng.choice(written)
    with open(source, "rb") as handle:
        data = handle.read()
    for n in range(min(rng.randint(1, 3), copies_wanted - copies)):
        stem, ext = os.path.splitext(os.path.basename(source))
        name = rng.choice([f"{stem} copy{ext}", f"{stem} ({n + 1}){ext}", f"{stem}-{copies}{ext}"])
        write(os.path.join(rng.choice(folders), f"c{copies:07d} {name}"), data, key)
        copies += 1

for k in range(twins):
    source, size, key = rng.choice(written)
    with open(source, "rb") as handle:
        data = bytearray(handle.read())
    where = 0 if k % 2 == 0 else len(data) // 2
    data[where] ^= 0xFF
    write(os.path.join(rng.choice(folders), f"twin{k:06d}.dat"), bytes(data), ("twin", key, where))

for k in range(links):
    source, _, key = rng.choice(written)
    target = os.path.join(rng.choice(folders), f"link{k:06d}.lnk")
    os.link(source, target)
    groups[key].append(target)

manifest = [sorted(paths) for paths in groups.values()
            if len({os.stat(path).st_ino for path in paths}) > 1]
manifest.sort()
with open(root.rstrip("/") + ".manifest.json", "w") as out:
    json.dump(manifest, out)
total = originals + copies_wanted + twins + links
print(f"generated {total} files under {root} (seed {seed}); {len(manifest)} groups in the manifest")
