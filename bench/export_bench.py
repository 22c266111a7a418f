"""Python-side costs of the module, as figures:

1. to_pandas and to_networkx on a graph of 10^5 nodes and 3 x 10^5 edges,
   beside the bare package calls they make (one DataFrame from a list of
   dicts per frame; one add_node per node and one add_edge per edge), with
   the overhead ratio (target at most 1.2x).
2. Two threads running independent flows on one Program at once, with the
   speedup over one thread running them one after the other (target at
   least 1.9x).

Usage: python bench/export_bench.py [runs=3]
"""
import multiprocessing
import sys
import threading
import time

import networkx as nx
import pandas as pd

import nivorel

NODES = 100_000
EDGES = 300_000

MODEL = """
schema S {
  node P { x: Real y: Real }
  edge K { }
}
belief_model M on S {
  node P {
    x ~ Gaussian(prior_mean = 0, prior_precision = 1)
    y ~ Gaussian(prior_mean = 1, prior_precision = 2)
  }
  edge K { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}
evidence Empty on M { }
"""

EXPORT_FLOW = """
flow Export on M {
  graph g = from_evidence Empty
  export g as "g"
}
"""


def best_of(runs, work):
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        work()
        times.append(time.perf_counter() - started)
    return min(times)


def big_graph():
    program = nivorel.compile(MODEL + EXPORT_FLOW)
    evidence = nivorel.Evidence("big", "M")
    for i in range(NODES):
        evidence.observe_numeric("P", f"n{i:06d}", "x", i % 7)
    for j in range(EDGES):
        src = j % NODES
        dst = (src * 31 + j // NODES + 1) % NODES
        evidence.observe_edge("P", f"n{src:06d}", "K", "P", f"n{dst:06d}", j % 4 != 0)
    return nivorel.run_flow_with_evidence(program, "Export", evidence).get_graph("g")


def bare_inputs(graph):
    """The rows and attribute dicts the exports hand to the packages, made
    in Python once, outside the timing of the bare calls."""
    nodes_df, edges_df = graph.to_pandas()
    node_rows = nodes_df.to_dict("records")
    edge_rows = edges_df.to_dict("records")
    nx_nodes = [(row["id"], {k: v for k, v in row.items() if k != "id"}) for row in node_rows]
    nx_edges = [(row["src"], row["dst"], {"type": row["type"], "prob": row["prob"],
                                          "forced_state": row["forced_state"]}) for row in edge_rows]
    return node_rows, edge_rows, nx_nodes, nx_edges


def bench_exports(runs):
    graph = big_graph()
    assert len(graph.nodes()) == NODES and len(graph.edges()) == EDGES
    node_rows, edge_rows, nx_nodes, nx_edges = bare_inputs(graph)

    def bare_pandas():
        pd.DataFrame(node_rows)
        pd.DataFrame(edge_rows)

    # The same frames with their row dicts built in Python from plain
    # column lists: what a caller writing the export by hand would pay.
    node_cols = {k: [r[k] for r in node_rows] for k in node_rows[0]}
    edge_cols = {k: [r[k] for r in edge_rows] for k in edge_rows[0]}

    def rows_of(cols):
        keys = list(cols)
        return [dict(zip(keys, values)) for values in zip(*cols.values())]

    def bare_pandas_with_rows():
        pd.DataFrame(rows_of(node_cols))
        pd.DataFrame(rows_of(edge_cols))

    def bare_networkx():
        g = nx.Graph()
        for key, attrs in nx_nodes:
            g.add_node(key, **attrs)
        for u, v, attrs in nx_edges:
            g.add_edge(u, v, **attrs)

    print(f"exports of {NODES} nodes and {EDGES} edges (best of {runs}):")
    for name, ours, bare in (("to_pandas", graph.to_pandas, bare_pandas),
                             ("to_networkx", graph.to_networkx, bare_networkx)):
        t_ours = best_of(runs, ours)
        t_bare = best_of(runs, bare)
        print(f"  {name:12s} {t_ours * 1e3:8.1f} ms   bare package calls {t_bare * 1e3:8.1f} ms   "
              f"overhead {t_ours / t_bare:.2f}x (target <= 1.2x)")
        if name == "to_pandas":
            t_rows = best_of(runs, bare_pandas_with_rows)
            print(f"  {'':12s} {'':11s}   with the row dicts built {t_rows * 1e3:8.1f} ms   "
                  f"overhead {t_ours / t_rows:.2f}x")


_programs = {}


def run_work(key):
    # Forked workers find the program here: a Program does not pickle.
    nivorel.run_flow(_programs[key], "Work")


def bench_threads(runs):
    # Program evidence, so a run copies nothing under the lock; the flow
    # exports only a metric, so converting its result is negligible.
    lines = [f'  observe edge K(P("n{i}"), P("n{(i * 7 + 1) % 4000}")) present' for i in range(12000)]
    source = MODEL + "evidence Big on M {\n" + "\n".join(lines) + "\n}\n" + """
flow Work on M {
  graph g = from_evidence Big
  graph h = g |> infer_beliefs |> infer_beliefs |> infer_beliefs
  metric n on h = nodes(P) |> sum(by = E[node.x])
  export_metric n as "n"
}
"""
    program = nivorel.compile(source)

    def one():
        nivorel.run_flow(program, "Work")

    def sequential():
        one()
        one()

    def parallel():
        threads = [threading.Thread(target=one) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    one()
    t_seq = best_of(runs, sequential)
    t_par = best_of(runs, parallel)
    print(f"two flows on one Program (best of {runs}): one thread {t_seq * 1e3:.1f} ms, "
          f"two threads {t_par * 1e3:.1f} ms, speedup {t_seq / t_par:.2f}x (target >= 1.9x)")
    # The same two runs in two processes: what the machine gives two
    # independent workers at this moment, the ceiling for two threads.
    _programs["work"] = program
    with multiprocessing.get_context("fork").Pool(2) as pool:
        pool.map(run_work, ["work"] * 2)
        t_proc = best_of(runs, lambda: pool.map(run_work, ["work"] * 2))
    print(f"  for comparison, two processes: {t_proc * 1e3:.1f} ms, speedup {t_seq / t_proc:.2f}x")


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    bench_exports(runs)
    bench_threads(runs)


if __name__ == "__main__":
    main()
