"""Runs the rule benchmark and the same two-pattern path query written three
other ways, and prints matches per second side by side.

The query: every pair of edges (a)-[A]->(b)-[B]->(c) with E[c.x] >= 0, on a
random graph of N nodes (default 10^5) with 5 A and 5 B edges out of every
node (about 2.5 million matches).

  python bench/rule_bench_compare.py [path/to/rule_bench] [nodes]

- rule_bench (C++): the rule engine's matching phase (join, order, where).
- Python loops over adjacency lists.
- pandas: a self-merge of the edge table on the middle node.
- networkx: DiGraphMatcher monomorphisms of the pattern, on a smaller sample
  (it is far slower); its rate is per match found there. Monomorphisms map
  a, b, c to distinct nodes and collapse parallel edges, so it finds a few
  fewer matches than the other three.
"""

import os
import random
import subprocess
import sys
import time

PER_TYPE = 5
NX_NODES = 2000


def run_cpp(binary, nodes):
    out = subprocess.run([binary, str(nodes), str(PER_TYPE), "1", "all"], check=True,
                         capture_output=True, text=True).stdout
    figures = {}
    for line in out.splitlines():
        name, value = line.split()
        figures[name] = float(value)
    return figures


def random_graph(nodes, seed=1):
    rng = random.Random(seed)
    x = [rng.random() for _ in range(nodes)]
    edges_a, edges_b = [], []  # (edge id, src, dst)
    eid = 0
    for i in range(nodes):
        for kind in (edges_a, edges_b):
            for _ in range(PER_TYPE):
                kind.append((eid, i, rng.randrange(nodes)))
                eid += 1
    return x, edges_a, edges_b


def python_loops(x, edges_a, edges_b):
    out_b = [[] for _ in x]
    for e, s, d in edges_b:
        out_b[s].append((e, d))
    t0 = time.perf_counter()
    matches = []
    for e1, a, b in edges_a:
        for e2, c in out_b[b]:
            if x[c] >= 0:
                matches.append((e1, e2))
    matches.sort(key=lambda m: (min(m), max(m)))
    return len(matches), time.perf_counter() - t0


def pandas_merge(x, edges_a, edges_b):
    import pandas as pd

    a = pd.DataFrame(edges_a, columns=["e1", "a", "b"])
    b = pd.DataFrame(edges_b, columns=["e2", "b", "c"])
    xs = pd.Series(x)
    t0 = time.perf_counter()
    m = a.merge(b, on="b")
    m = m[xs.values[m["c"].values] >= 0]
    lo = m[["e1", "e2"]].min(axis=1)
    hi = m[["e1", "e2"]].max(axis=1)
    m = m.assign(lo=lo, hi=hi).sort_values(["lo", "hi"], kind="stable")
    return len(m), time.perf_counter() - t0


def networkx_matcher(nodes):
    import networkx as nx
    from networkx.algorithms import isomorphism as iso

    x, edges_a, edges_b = random_graph(nodes, seed=2)
    g = nx.DiGraph()
    g.add_nodes_from(range(nodes))
    for kind, edges in (("A", edges_a), ("B", edges_b)):
        for _, s, d in edges:
            g.add_edge(s, d, type=kind)
    pattern = nx.DiGraph()
    pattern.add_edge("a", "b", type="A")
    pattern.add_edge("b", "c", type="B")
    matcher = iso.DiGraphMatcher(g, pattern, edge_match=lambda u, v: u["type"] == v["type"])
    t0 = time.perf_counter()
    found = 0
    for mapping in matcher.subgraph_monomorphisms_iter():
        c = next(n for n, p in mapping.items() if p == "c")
        if x[c] >= 0:
            found += 1
    return found, time.perf_counter() - t0


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "test", "bench", "rule_bench")
    nodes = int(sys.argv[2]) if len(sys.argv) > 2 else 100000

    cpp = run_cpp(binary, nodes)
    print(f"(a) for_each over {int(cpp['for_each_edges'])} edges: "
          f"{cpp['for_each_edges_per_sec'] / 1e6:.2f} million edges/s "
          f"({int(cpp['for_each_matches'])} matches, {cpp['for_each_seconds']:.3f} s per pass)")
    engine_rate = cpp["join_matches_per_sec"]
    print(f"(b) path join, {nodes} nodes, {int(cpp['join_edges'])} edges: "
          f"{int(cpp['join_matches'])} matches, matching {engine_rate / 1e6:.2f} million matches/s, "
          f"whole pass with one action per match {cpp['join_pass_matches_per_sec'] / 1e6:.2f} million/s")

    x, edges_a, edges_b = random_graph(nodes)
    rows = [("rule engine (C++)", int(cpp["join_matches"]), int(cpp["join_matches"]) / engine_rate)]
    rows.append(("Python loops",) + python_loops(x, edges_a, edges_b))
    rows.append(("pandas merge",) + pandas_merge(x, edges_a, edges_b))
    n, s = networkx_matcher(NX_NODES)
    rows.append((f"networkx DiGraphMatcher ({NX_NODES} nodes)", n, s))
    print(f"(c) {'method':44s} {'matches':>10s} {'seconds':>9s} {'matches/s':>13s} {'engine is':>10s}")
    for name, count, seconds in rows:
        rate = count / seconds
        print(f"    {name:44s} {count:10d} {seconds:9.3f} {rate:13.0f} {engine_rate / rate:9.1f}x")


if __name__ == "__main__":
    main()
