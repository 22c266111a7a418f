#!/usr/bin/env python3
"""Checks the include structure of the source tree.

Layers, lowest first: util, frontend, ir, core, python. A file in one layer
may include headers of its own layer and of lower layers only; an include
from a lower layer to a higher one is reported.

With --folder-cycles it also reports cycles between folders (a folder's files
including a second folder's headers, whose files include the first's).

Usage: check_layers.py [--folder-cycles] SRC_DIR
Exit status: 0 clean, 1 violations found, 2 bad usage.
"""
import os
import re
import sys

LAYERS = ["util", "frontend", "ir", "core", "python"]
RANK = {name: i for i, name in enumerate(LAYERS)}
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".cc", ".inc")


def strip_comments(text):
    # Block comments and line comments, so a commented-out include is ignored.
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def scan(src):
    """Yields (file relative to src, line number, included path)."""
    for dirpath, dirnames, filenames in os.walk(src):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as f:
                text = strip_comments(f.read())
            for m in INCLUDE.finditer(text):
                line = text.count("\n", 0, m.start()) + 1
                yield rel, line, m.group(1)


def layer_of(path):
    head = path.split("/", 1)[0]
    return head if head in RANK else None


def upward_includes(src):
    found = []
    for rel, line, inc in scan(src):
        own, target = layer_of(rel), layer_of(inc)
        if own is None or target is None:
            continue
        if RANK[target] > RANK[own]:
            found.append(f"{rel}:{line}: layer '{own}' includes '{inc}' from higher layer '{target}'")
    return found


def folder_cycles(src):
    edges = {}
    for rel, _, inc in scan(src):
        a, b = os.path.dirname(rel), os.path.dirname(inc)
        if layer_of(rel) is None or layer_of(inc) is None or not a or not b or a == b:
            continue
        edges.setdefault(a, set()).add(b)
    # Tarjan's strongly connected components, iteratively.
    index, low, on_stack, stack, sccs, counter = {}, {}, set(), [], [], [0]
    nodes = sorted(set(edges) | {b for bs in edges.values() for b in bs})
    for root in nodes:
        if root in index:
            continue
        work = [(root, iter(sorted(edges.get(root, ()))))]
        index[root] = low[root] = counter[0]; counter[0] += 1
        stack.append(root); on_stack.add(root)
        while work:
            node, it = work[-1]
            nxt = next(it, None)
            if nxt is not None:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]; counter[0] += 1
                    stack.append(nxt); on_stack.add(nxt)
                    work.append((nxt, iter(sorted(edges.get(nxt, ())))))
                elif nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    w = stack.pop(); on_stack.discard(w); comp.append(w)
                    if w == node:
                        break
                if len(comp) > 1:
                    sccs.append(sorted(comp))
    return [f"folders include each other: {', '.join(c)}" for c in sorted(sccs)]


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    flags = {a for a in argv[1:] if a.startswith("--")}
    if len(args) != 1 or not os.path.isdir(args[0]) or flags - {"--folder-cycles"}:
        print(__doc__, file=sys.stderr)
        return 2
    problems = upward_includes(args[0])
    if "--folder-cycles" in flags:
        problems += folder_cycles(args[0])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
