#!/usr/bin/env python3
"""Checks the shape of the back end: the `#include "module/..."` lines under
src/ form a graph between module folders, and that graph must have no cycle,
and no module may include a module of a higher layer.

Usage: module_layers.py SRC_DIR [--edges]
  --edges  also prints every edge between folders with its include count.
Exit status 0 when the shape holds, 1 with the cycles and the upward
includes listed (each with the files that make it) when it does not.
"""

import os
import re
import sys
from collections import defaultdict

# The layers, from the ground up. A module includes only modules of its own
# layer or below; within a layer the graph must still have no cycle, so two
# features never use each other. Every folder under src/ is named here once.
LAYERS = [
    ("ground", ["support", "error", "logging", "database", "platform", "ledger", "assets"]),
    ("command framework", ["commands", "jobs"]),
    ("application state", ["state"]),
    ("features", ["filesystem", "duplicates", "finders", "storage", "cleanup", "security", "vault", "ai",
                  "organizer", "applications", "cloud", "home", "settings"]),
    ("command table", ["command_table", "lib"]),
    ("shell", ["shell_core", "shell", "main"]),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/[^"]+"')


def layer_of():
    layers = {}
    for rank, (_, modules) in enumerate(LAYERS):
        for module in modules:
            if module in layers:
                raise SystemExit(f"module `{module}` is named in two layers")
            layers[module] = rank
    return layers


def read_edges(src):
    """{(from, to): [file, ...]}: the files of `from` that include a header of `to`."""
    edges = defaultdict(list)
    for module in sorted(os.listdir(src)):
        folder = os.path.join(src, module)
        if not os.path.isdir(folder):
            continue
        for root, _, files in os.walk(folder):
            for name in sorted(files):
                if not name.endswith((".hpp", ".cpp", ".h", ".c", ".inc")):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as text:
                    for line in text:
                        match = INCLUDE.match(line)
                        target = match.group(1) if match else None
                        if target and target != module and os.path.isdir(os.path.join(src, target)):
                            files_of = edges[(module, target)]
                            if os.path.relpath(path, src) not in files_of:
                                files_of.append(os.path.relpath(path, src))
    return edges


def strongly_connected(nodes, edges):
    """Tarjan's algorithm: the components of more than one module, or of one
    module that includes itself, each sorted."""
    successors = defaultdict(list)
    for (a, b) in edges:
        successors[a].append(b)
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = [0]

    def visit(node):
        # Iterative, so a long chain of folders cannot exhaust Python's stack.
        work = [(node, iter(sorted(successors[node])))]
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        while work:
            current, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(successors[child]))))
                elif child in on_stack:
                    low[current] = min(low[current], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[current])
            if low[current] == index[current]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == current:
                        break
                if len(component) > 1:
                    found.append(sorted(component))

    for node in sorted(nodes):
        if node not in index:
            visit(node)
    return sorted(found)


def check(src):
    """The list of faults (text lines); empty when the shape holds."""
    layers = layer_of()
    edges = read_edges(src)
    modules = {m for m in os.listdir(src) if os.path.isdir(os.path.join(src, m))}
    faults = []
    for module in sorted(modules - layers.keys()):
        faults.append(f"module `{module}` has no layer: add it to LAYERS in {os.path.basename(__file__)}")
    for component in strongly_connected(modules, edges):
        inside = [(a, b) for (a, b) in sorted(edges) if a in component and b in component]
        faults.append(f"cycle between {len(component)} modules: {', '.join(component)}")
        for (a, b) in inside:
            faults.append(f"  {a} -> {b}: {', '.join(edges[(a, b)][:3])}{' ...' if len(edges[(a, b)]) > 3 else ''}")
    for (a, b) in sorted(edges):
        if a in layers and b in layers and layers[b] > layers[a]:
            faults.append(f"{a} ({LAYERS[layers[a]][0]}) includes {b} ({LAYERS[layers[b]][0]}), a higher layer: "
                          f"{', '.join(edges[(a, b)][:3])}{' ...' if len(edges[(a, b)]) > 3 else ''}")
    return faults, edges


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    faults, edges = check(argv[1])
    if "--edges" in argv[2:]:
        for (a, b), files in sorted(edges.items()):
            print(f"{a} -> {b} ({len(files)})")
    if faults:
        print("\n".join(faults))
        return 1
    print(f"module graph: {len(edges)} edges between folders, no cycle, every include within its layer or below")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
