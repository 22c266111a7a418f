"""Reference benchmark of the engine, measured only through the Python API.

    python bench/api_bench.py [--sizes 10000,100000,1000000] [--repeat 3]
                              [--only stage,...] [--budget-seconds 120] [--seed 1]
                              [--floor path/to/rule_floor]
                              [--contend K [--contend-mib 256]] [--pin 0,1]

Imports `nivorel` from wherever it is importable (PYTHONPATH=build/rel/src/python
for a build tree). For each size N it generates one program: a schema with a
node type P (Real x, y), an independent edge type A (Bernoulli) and a competing
edge type B (Categorical by source), 2 A and 2 B edges out of every node to
random other nodes, an evidence block `Obs` (x of every node, y of every other
node, every edge: A present or absent, B one chosen and one unchosen per
source) and one flow per stage. Every flow starts from `from_evidence Obs` and
exports its last graph, so

    stage time = CPU time of the stage's flow - CPU time of the evidence-only flow

each the best of --repeat runs, the two flows run alternately so that both
see the same state of the process (so a stage that costs far less than the
evidence build shows noise around 0). Times are process CPU time
(time.process_time) with Python's cyclic garbage collector held off during
each timed call, as timeit does; compiling is reported on its own line and is
in no stage. OPENBLAS_NUM_THREADS defaults to 1 here: idle OpenBLAS threads
spin after a NumPy call and process CPU time would charge them to the next
measurement.

Stages (rows) and their throughput:
  evidence       from_evidence Obs alone                    observations/s
  evidence_rt    the same observations as a runtime Evidence
                 in run_flow_with_evidence (empty program evidence)  obs/s;
                 then the CPU time of recording them and of the first
                 run, which also numbers what was recorded
  observe_edge / observe_numeric  N recording calls in a zip loop over
                 Python lists (the method bound once; labels drawn from
                 OBSERVE_LABELS distinct ones), CPU ns per call; peer
                 "tuples": the same loop appending the same values as a
                 tuple to a list, run alternately with it
  mem_observe    resident memory a fresh child process holds after N
                 recording calls, per observation (edges, then attribute
                 values); peer: the same rows kept as tuples in a list
  observe_uuid   as observe_edge with labels of 36 bytes (UUIDs), N/2
                 distinct sources and N/8 distinct destinations, each
                 used equally often, in random order (uuid_columns)
  mem_uuid       those calls' resident memory per observation, after
                 recording and after the Evidence's first run (the run's
                 result dropped); peer: the tuple list
  mem_first_run  the same for 11-byte labels, N/2 distinct for sources
                 and for destinations
  observe_longest  the CPU time (thread) of the longest single call among
                 3N observe_edge calls with 36-byte labels, 2N distinct
  lift           for_each rule (a)-[e:A]->(b) where prob(e) > 0.5, nudge b.x
                                                            candidate A edges/s
  path           (a)-[e1:A]->(b), (b)-[e2:B]->(c) where prob(e1) > 0.5 and
                 E[a.x] < E[c.x], soft update of c.x        matches/s, join results/s
                 (e1 independent, e2 competing; counts computed in Python)
  path_half      the same join where E[a.x] < E[c.x] alone: the cross-pattern
                 comparison keeps about half of the joined rows
  where_keep     (a)-[e:A]->(b) where prob(e) > 0.5 and degree, quantile and
                 credible conjuncts that hold on every row, nudge b.x to
                 E[b.x] + 1                                 candidate A edges/s
                 peer: pandas+SciPy computing the conjuncts vectorised as
                 for where_fns, then the same update (each target's x plus
                 its number of matches)
                 The rule stages time one flow applying the rule RULE_PASSES
                 (10) times in a row and report the time per pass, so the
                 evidence flow's noise is divided by ten; rates count the
                 first pass's candidates and matches.
  where_ep       rule over A edges, where prob and E only (holds nowhere)  ns/match
  where_fns      the same calling degree, quantile, credible              ns/match
                 peer: the same where clause vectorised with pandas and SciPy
                 (degree by a group count, quantile through scipy.special.ndtri,
                 credible from the edge probabilities), WHERE_PASSES times
  prune          prune_edges A where prob(edge) < 0.5       A edges/s
  metric         nodes(P) |> sum(by = E[node.x] * E[node.y])  node evaluations/s
  metric_where   nodes(P) |> where E[node.x] > 0 |> sum(by = E[node.x] * E[node.y])
  metric_count   nodes(P) |> where E[node.x] > 0 |> count()
  metric_avg     nodes(P) |> where E[node.x] > 0 |> avg(by = E[node.y])
  metric_fold    nodes(P) |> fold(init = 0, step = value + E[node.x] * E[node.y])
  metric_order   nodes(P) |> order_by(E[node.x]) |> fold(init = 0, step = value * 0.5 + E[node.y])
                 Each metric row: METRIC_PASSES (50) such metrics in one
                 flow, time per metric, rate = nodes of P / time (the where
                 holds on about half of them; avg walks them twice, sum and
                 count). A metric costs a few percent of the evidence flow
                 or less, so fewer of them would drown in its noise.
  select         select_model { g, g2 } by edge_bic, g2 a snapshot of g
                 (same effective sample size)               edges scored/s (2 x all edges)
  bp             infer_beliefs                              message updates/s, where
                 updates = sweeps (iterations_run of the run's diagnostics) x
                 directed neighbour slots (computed in Python from the A edges)
  to_pandas / to_networkx  exports of the evidence graph    rows/s (nodes + edges)
  mem_evidence / mem_bp    peak resident memory of the flow run in a fresh child
                 process, minus its resident memory after import + compile,
                 per edge (bytes)
Peers run in the same process on the same generated data: a plain Python loop
and pandas (filter, compute the update, aggregate per target node, one pass) for
the two rules, and their floor: bench/rule_floor.cpp, the same matches and
updates as a plain C++ program over flat arrays, compiled here with $CXX (or
c++) at -O3 unless --floor names a built one, timed by itself per pass over
RULE_PASSES passes (the peer shows n/a without a compiler); the vectorised
NumPy loopy BP of bench/bp_bench_numpy.py for bp; and the bare pandas /
networkx calls for the exports. ratio = peer time / our time
(> 1: we are faster). growth = per-edge cost at the largest size measured over
per-edge cost at the smallest (1.0 = linear). A stage whose run at a size is
estimated (from the previous size, linearly in edges) to exceed
--budget-seconds prints "skipped (est. N s)"; an engine error prints its first
line. The last line runs the path-rule flow from 2 threads against 1 thread
(wall time, runs per second ratio; the GIL is released during runs).

A busy machine, reproducibly: --contend K starts K helper processes before
the first measurement and stops them after the last. Each holds two buffers
of --contend-mib / 2 MiB (256 MiB in all by default, far beyond any cache)
and copies one into the other over and over, so it spends its time waiting
on memory and keeps the memory bus and the shared cache busy, as other
programs on a laptop do. --pin CPUS (e.g. 0,1) pins this process, and so
the floor and memory children it starts, to those CPUs with
os.sched_setaffinity, and the helpers one each to the other CPUs in turn;
without --pin nothing is pinned. The table's first line says how it ran.
Times stay CPU times: contention shows as slower memory, not as lost turns.
"""
import argparse
import array
import collections
import concurrent.futures
import ctypes
import gc
import hashlib
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import nivorel

# Process CPU time counts every thread: OpenBLAS's idle worker threads spin
# after a call and would be charged to whatever runs next.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
try:
    import numpy as np
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from bp_bench_numpy import neighbour_slots, numpy_bp
except ImportError:  # pragma: no cover - the venv has numpy
    np = None
try:
    import pandas as pd
except ImportError:  # pragma: no cover
    pd = None
try:
    import networkx as nx
except ImportError:  # pragma: no cover
    nx = None

# The metric rows: one node pipeline each.
METRICS = {
    "metric": "nodes(P) |> sum(by = E[node.x] * E[node.y])",
    "metric_where": "nodes(P) |> where E[node.x] > 0 |> sum(by = E[node.x] * E[node.y])",
    "metric_count": "nodes(P) |> where E[node.x] > 0 |> count()",
    "metric_avg": "nodes(P) |> where E[node.x] > 0 |> avg(by = E[node.y])",
    "metric_fold": "nodes(P) |> fold(init = 0, step = value + E[node.x] * E[node.y])",
    "metric_order": "nodes(P) |> order_by(E[node.x]) |> fold(init = 0, step = value * 0.5 + E[node.y])",
}
STAGES = ["evidence", "evidence_rt", "observe_edge", "observe_numeric", "mem_observe",
          "observe_uuid", "mem_uuid", "mem_first_run", "observe_longest", "lift", "path", "path_half",
          "where_keep", "prune", *METRICS, "select", "bp",
          "to_pandas", "to_networkx", "mem_evidence", "mem_bp", "threads"]

RECORDING_STAGES = {"observe_edge", "observe_numeric", "mem_observe", "observe_uuid", "mem_uuid",
                    "mem_first_run", "observe_longest"}

MODEL = """
schema Net {
  node P { x: Real y: Real }
  edge A { }
  edge B { }
}
belief_model M on Net {
  node P {
    x ~ Gaussian(prior_mean = 0, prior_precision = 1)
    y ~ Gaussian(prior_mean = 1, prior_precision = 2)
  }
  edge A { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
  edge B { exist ~ Categorical(group_by = source, prior = uniform, pseudo_count = 2) }
}
rule lift on M {
  (a:P)-[e:A]->(b:P) where prob(e) > 0.5 => { non_bayesian_nudge b.x to E[b.x] + 1 }
  mode: for_each
}
rule path on M {
  pattern (a:P)-[e1:A]->(b:P), (b:P)-[e2:B]->(c:P)
  where prob(e1) > 0.5 and E[a.x] < E[c.x]
  action { c.x ~= E[a.x] precision = 1 }
  mode: for_each
}
rule path_half on M {
  pattern (a:P)-[e1:A]->(b:P), (b:P)-[e2:B]->(c:P)
  where E[a.x] < E[c.x]
  action { c.x ~= E[a.x] precision = 1 }
  mode: for_each
}
evidence Empty on M { }
"""

# Stage -> the graph statements after `graph g = from_evidence Obs`; the flow
# exports `h` (or `g`) as "g".
FLOWS = {
    "evidence": "",
    "lift": "graph h = g |> apply_rule lift",
    "path": "graph h = g |> apply_rule path",
    "path_half": "graph h = g |> apply_rule path_half",
    "where_keep": "graph h = g |> apply_rule where_keep",
    "prune": "graph h = g |> prune_edges A where prob(edge) < 0.5",
    **{stage: f"metric s on g = {pipeline}\n  export_metric s as \"s\"" for stage, pipeline in METRICS.items()},
    "select": "graph g2 = g |> snapshot \"s\"\n  graph h = select_model { g, g2 } by edge_bic",
    "bp": "graph h = g |> infer_beliefs",
}

# The where clause of where_fns: degree(a, min_prob = 0.5) > degree_over and
# quantile(b.x, quantile_p) < E[a.x] and credible(e, p = credible_p) > 0.
WHERE_FNS = {"degree_over": 100, "quantile_p": 0.9, "credible_p": 0.9}


def where_fns_rule(name, degree_over=WHERE_FNS["degree_over"], quantile_p=WHERE_FNS["quantile_p"],
                   credible_p=WHERE_FNS["credible_p"], target=0):
    return f"""rule {name} on M {{
  (a:P)-[e:A]->(b:P)
  where degree(a, min_prob = 0.5) > {degree_over} and quantile(b.x, {quantile_p}) < E[a.x] and credible(e, p = {credible_p}) > 0
  => {{ non_bayesian_nudge b.x to {target} }}
  mode: for_each
}}"""


# The where clause of where_keep: prob(e) > 0.5 and conjuncts of degree,
# quantile and credible that hold on every row (a node has at most four
# outgoing edges; x stays within [-10, 10] and its standard deviation under
# 1; every probability is at least 0).
WHERE_KEEP = {"degree_under": 100, "quantile_p": 0.9, "quantile_over": -100}
MODEL += f"""
rule where_keep on M {{
  (a:P)-[e:A]->(b:P)
  where prob(e) > 0.5 and degree(a, min_prob = 0.5) < {WHERE_KEEP["degree_under"]} and quantile(b.x, {WHERE_KEEP["quantile_p"]}) > {WHERE_KEEP["quantile_over"]} and credible(e, p = 0) == 1
  => {{ non_bayesian_nudge b.x to E[b.x] + 1 }}
  mode: for_each
}}
"""


# Where clauses per candidate match (rows where_ep, where_fns): two rules over
# the A edges whose where clause holds nowhere, so no action runs and no
# working copy is made; one reads only E and prob, the other calls degree,
# quantile and credible. Each flow runs its rule WHERE_PASSES times (a
# ruleset), so that the stage stands out of the evidence flow's noise; each
# row gives the stage time per candidate A edge and pass, where_fns also its
# ratio to where_ep and its pandas+SciPy peer (where_fns_peer below).
MODEL += """
rule where_ep on M {
  (a:P)-[e:A]->(b:P) where prob(e) > 2 and E[a.x] < E[b.x] => { non_bayesian_nudge b.x to 0 }
  mode: for_each
}
""" + where_fns_rule("where_fns") + "\n"
WHERE_STAGES = ["where_ep", "where_fns"]
WHERE_PASSES = 8
FLOWS.update({stage: "graph h = g |> apply_ruleset { " + ", ".join([stage] * WHERE_PASSES) + " }"
              for stage in WHERE_STAGES})
STAGES[STAGES.index("prune"):STAGES.index("prune")] = WHERE_STAGES


def where_stages(data, program, res, only, evidence_flow):
    """The cells of the where-clause rows."""
    cells = {}
    for stage in WHERE_STAGES:
        if stage not in only:
            continue
        t, ctx = res.measure_over("flow_" + stage, data.edges, evidence_flow,
                                  lambda: nivorel.run_flow(program, "F_" + stage))
        if t is None:
            cells[stage] = {"note": ctx}
            continue
        per_match = max(t, 1e-9) / (len(data.a_edges) * WHERE_PASSES)
        rate = f"{per_match * 1e9:.0f} ns/match"
        if stage == "where_fns" and cells.get("where_ep", {}).get("t"):
            rate += f" x{t / cells['where_ep']['t']:.2f} of where_ep"
        cells[stage] = {"t": t, "rate": rate}
        if stage == "where_fns":
            cells[stage]["peers"] = [("pandas+scipy", where_fns_peer(data, res, evidence_flow))]
    return cells


# The where_fns peer: the same where clause over the A edges, vectorised
# with pandas and SciPy; its inputs (node moments, edge probabilities) are
# read from the evidence graph's export, untimed, as the rule peers' are
# made from the generated data.
try:
    from scipy.special import ndtri
except ImportError:  # pragma: no cover - scipy is optional here
    ndtri = None


def where_fns_inputs(graph):
    nodes, edges = graph.to_pandas()
    ids = nodes["id"].astype(np.int64).values
    mean, sd = np.zeros(ids.max() + 1), np.zeros(ids.max() + 1)
    mean[ids] = nodes["x_mean"].values
    sd[ids] = np.sqrt(nodes["x_var"].values)
    out = pd.DataFrame({"src": edges["src"].astype(np.int64).values, "prob": edges["prob"].values})
    a = edges[edges["type"].values == "A"]
    a_edges = pd.DataFrame({"a": a["src"].astype(np.int64).values, "b": a["dst"].astype(np.int64).values,
                            "p": a["prob"].values})
    return out, a_edges, mean, sd


def pandas_where_fns(inputs, degree_over=WHERE_FNS["degree_over"], quantile_p=WHERE_FNS["quantile_p"],
                     credible_p=WHERE_FNS["credible_p"]):
    """Which A edges pass the where clause: degree by a group count of the
    edges at least 0.5 likely by source, quantile through the inverse
    normal, credible from the edge probabilities."""
    out, a_edges, mean, sd = inputs
    counted = out[out["prob"].values >= 0.5].groupby("src").size()
    degree = np.zeros(len(mean), dtype=np.int64)
    degree[counted.index.values] = counted.values
    quantile = mean + sd * ndtri(quantile_p)
    a, b = a_edges["a"].values, a_edges["b"].values
    return (degree[a] > degree_over) & (quantile[b] < mean[a]) & (a_edges["p"].values >= credible_p)


def pandas_where_keep(inputs, degree_under=WHERE_KEEP["degree_under"], quantile_p=WHERE_KEEP["quantile_p"],
                      quantile_over=WHERE_KEEP["quantile_over"]):
    """where_keep's pass: which A edges pass its where clause (computed as
    pandas_where_fns does), then the update: each target's x plus its
    number of matches, as the rule's nudges to E[b.x] + 1 one after another
    leave it. A Series of the new x by target node."""
    out, a_edges, mean, sd = inputs
    counted = out[out["prob"].values >= 0.5].groupby("src").size()
    degree = np.zeros(len(mean), dtype=np.int64)
    degree[counted.index.values] = counted.values
    quantile = mean + sd * ndtri(quantile_p)
    a, b, p = a_edges["a"].values, a_edges["b"].values, a_edges["p"].values
    keep = (p > 0.5) & (degree[a] < degree_under) & (quantile[b] > quantile_over) & (p >= 0.0)
    hits = np.bincount(b[keep], minlength=len(mean))
    targets = np.flatnonzero(hits)
    return pd.Series(mean[targets] + hits[targets], index=targets)


def where_fns_peer(data, res, evidence_flow):
    """The peer's CPU time for WHERE_PASSES evaluations (as many as the
    flow's passes of the rule), or a note."""
    if pd is None or ndtri is None:
        return "n/a (needs pandas and scipy)"
    inputs = where_fns_inputs(evidence_flow().graphs["g"])
    t, out = res.measure("peer_where_fns", data.edges,
                         lambda: [pandas_where_fns(inputs) for _ in range(WHERE_PASSES)])
    return t if t is not None else out


FLOW_NAME = {stage: "F_" + stage for stage in FLOWS}

# The rule stages are timed on flows that apply their rule RULE_PASSES times
# in a row, and the metric stages on ones that evaluate their metric
# METRIC_PASSES times (PASSES_FLOW); the single-pass flows above stay for
# the checks.
RULE_PASSES = 10
METRIC_PASSES = 50
PASSES_FLOW = {stage: f"F_{stage}_passes" for stage in ("lift", "path", "path_half", "where_keep", *METRICS)}
FLOOR_STAGES = ("lift", "path")


def passes_body(stage):
    """The statements of stage's PASSES_FLOW after `graph g = from_evidence Obs`."""
    if stage in METRICS:
        return "\n  ".join(f"metric s{k} on g = {METRICS[stage]}\n"
                           f"  export_metric s{k} as \"s{k}\"" for k in range(METRIC_PASSES))
    return "graph h = g" + f" |> apply_rule {stage}" * RULE_PASSES


class Data:
    """One generated program and the same data as Python lists: kx[i] is
    100 x the observed x of node i, a_edges (src, dst, present), b_edges
    (src, dst, chosen), in the order the evidence lists them."""

    def __init__(self, nodes, seed):
        rng = random.Random(seed)
        self.n = nodes
        self.kx = [rng.randrange(-999, 1000) for _ in range(nodes)]
        self.a_edges, self.b_edges = [], []
        for i in range(nodes):
            for kind in (self.a_edges, self.b_edges):
                j = rng.randrange(nodes - 1)
                k = rng.randrange(nodes - 2)
                j += j >= i                                  # j != i
                k += k >= min(i, j)                          # k != i, j
                k += k >= max(i, j)
                if kind is self.a_edges:
                    kind.append((i, j, rng.random() < 0.6))
                    kind.append((i, k, rng.random() < 0.6))
                else:
                    kind.append((i, j, True))
                    kind.append((i, k, False))
        self.observations = nodes + (nodes + 1) // 2 + len(self.a_edges) + len(self.b_edges)
        self.edges = len(self.a_edges) + len(self.b_edges)

    def source(self):
        out = [MODEL, "evidence Obs on M {"]
        out += [f"  observe P(n{i}).x = {k / 100:.2f}" for i, k in enumerate(self.kx)]
        out += [f"  observe P(n{i}).y = {i % 7}" for i in range(0, self.n, 2)]
        out += [f"  observe edge A(P(n{s}), P(n{d})) {'present' if p else 'absent'}"
                for s, d, p in self.a_edges]
        out += [f"  observe edge B(P(n{s}), P(n{d})) {'chosen' if c else 'unchosen'}"
                for s, d, c in self.b_edges]
        out.append("}")
        for stage, body in FLOWS.items():
            last = "h" if "graph h" in body else "g"
            out.append(f"flow {FLOW_NAME[stage]} on M {{\n  graph g = from_evidence Obs\n"
                       f"  {body}\n  export {last} as \"g\"\n}}")
        for stage, flow in PASSES_FLOW.items():
            body = passes_body(stage)
            last = "h" if "graph h" in body else "g"
            out.append(f"flow {flow} on M {{\n  graph g = from_evidence Obs\n"
                       f"  {body}\n  export {last} as \"g\"\n}}")
        out.append('flow F_evidence_rt on M {\n  graph g = from_evidence Empty\n  export g as "g"\n}')
        return "\n".join(out) + "\n"

    def runtime_evidence(self):
        ev = nivorel.Evidence("runtime", "M")
        for i, k in enumerate(self.kx):
            ev.observe_numeric("P", f"n{i}", "x", k / 100)
        for i in range(0, self.n, 2):
            ev.observe_numeric("P", f"n{i}", "y", i % 7)
        for s, d, p in self.a_edges:
            ev.observe_edge("P", f"n{s}", "A", "P", f"n{d}", p)
        for s, d, c in self.b_edges:
            (ev.observe_edge_chosen if c else ev.observe_edge_unchosen)("P", f"n{s}", "B", "P", f"n{d}")
        return ev

    # Exact counts of the two rules. An A edge observed present is Beta(2, 1),
    # prob 2/3; absent Beta(1, 2). Every node has x observed with one
    # precision, so E[a.x] < E[c.x] exactly when kx[a] < kx[c].
    def lift_targets(self):
        return {d for _, d, p in self.a_edges if p}

    def path_counts(self, half=False):
        """(join results, matches, set of target nodes c), of path_half
        (no prob(e1) > 0.5) when `half`."""
        out_b = self.out_b()
        kx, matches, targets = self.kx, 0, set()
        for a, b, p in self.a_edges:
            if p or half:
                for c in out_b[b]:
                    if kx[a] < kx[c]:
                        matches += 1
                        targets.add(c)
        return len(self.a_edges) * 2, matches, targets

    def out_b(self):
        out_b = [[] for _ in range(self.n)]
        for s, d, _ in self.b_edges:
            out_b[s].append(d)
        return out_b


# --- peers: the same rule written by hand ----------------------------------

def peer_inputs(data):
    ex = [k / 100 for k in data.kx]
    pa = [(s, d, 2 / 3 if p else 1 / 3) for s, d, p in data.a_edges]
    frames = None
    if pd is not None:
        frames = (pd.DataFrame(pa, columns=["a", "b", "p"]),
                  pd.DataFrame([(s, d) for s, d, _ in data.b_edges], columns=["b", "c"]),
                  np.array(ex))
    return ex, pa, data.out_b(), frames


def loop_lift(ex, pa):
    upd = {}
    for _, b, p in pa:
        if p > 0.5:
            upd[b] = ex[b] + 1
    return upd


def pandas_lift(frames):
    a, _, ex = frames
    m = a[a["p"].values > 0.5]
    dst = m["b"].values
    return pd.Series(ex[dst] + 1).groupby(dst).last()


def loop_path(ex, pa, out_b):
    acc, cnt = collections.defaultdict(float), collections.defaultdict(int)
    for a, b, p in pa:
        if p > 0.5:
            xa = ex[a]
            for c in out_b[b]:
                if xa < ex[c]:
                    acc[c] += xa
                    cnt[c] += 1
    return acc, cnt


def pandas_path(frames, half=False):
    """path's pass, or path_half's (no filter on p) when `half`."""
    a, b, ex = frames
    m = (a if half else a[a["p"].values > 0.5]).merge(b, on="b")
    xa, xc = ex[m["a"].values], ex[m["c"].values]
    keep = xa < xc
    return pd.DataFrame({"c": m["c"].values[keep], "v": xa[keep]}).groupby("c")["v"].agg(["sum", "count"])


FLOOR_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rule_floor.cpp")


def floor_binary(given=None):
    """The rule floor's program: `given`, or bench/rule_floor.cpp compiled
    once into the temporary folder (keyed by its text); (None, note) when it
    cannot be built."""
    if given:
        return given, None
    try:
        with open(FLOOR_SOURCE, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()[:16]
    except OSError:
        return None, "no rule_floor.cpp"
    path = os.path.join(tempfile.gettempdir(), f"nivorel-rule-floor-{digest}")
    if os.path.exists(path):
        return path, None
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    if compiler is None:
        return None, "n/a (no C++ compiler)"
    fresh = f"{path}.{os.getpid()}"
    run = subprocess.run([compiler, "-O3", "-std=c++17", "-o", fresh, FLOOR_SOURCE],
                         capture_output=True, text=True)
    if run.returncode != 0:
        return None, "n/a (compiling failed)"
    os.replace(fresh, path)   # atomic: a concurrent run sees all of it or nothing
    return path, None


def write_floor_data(data, path):
    """The generated data in the layout rule_floor.cpp reads."""
    ints = array.array("i", [data.n, len(data.a_edges), len(data.b_edges)])
    ints.extend(data.kx)
    for edges in (data.a_edges, data.b_edges):
        for s, d, flag in edges:
            ints.extend((s, d, int(flag)))
    if sys.byteorder != "little":
        ints.byteswap()
    with open(path, "wb") as f:
        ints.tofile(f)


def run_floor(binary, data, passes, repeat):
    """{rule: (CPU seconds per pass, matches of the last pass, sum of E[x]
    after the last pass)}, the best time of `repeat` runs; or a note."""
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
        path = f.name
    try:
        write_floor_data(data, path)
        best = {}
        for _ in range(repeat):
            run = subprocess.run([binary, path, str(passes)], capture_output=True, text=True)
            if run.returncode != 0:
                return (run.stderr.strip().splitlines() or ["floor failed"])[-1][:60]
            for line in run.stdout.splitlines():
                rule, t, matches, total = line.split()
                if rule not in best or float(t) < best[rule][0]:
                    best[rule] = (float(t), int(matches), float(total))
        return best
    finally:
        os.unlink(path)


def bp_columns(data):
    a = data.a_edges
    return {"src": np.array([s for s, _, _ in a], dtype=np.uint32),
            "dst": np.array([d for _, d, _ in a], dtype=np.uint32),
            "type": np.zeros(len(a), dtype=np.uint32),
            "alpha": np.array([2.0 if p else 1.0 for _, _, p in a]),
            "beta": np.array([1.0 if p else 2.0 for _, _, p in a])}


def export_peers(graph):
    """Bare package calls for the two exports, with their inputs made once
    from our own export (untimed), as bench/export_bench.py does."""
    nodes_df, edges_df = graph.to_pandas()
    node_rows, edge_rows = nodes_df.to_dict("records"), edges_df.to_dict("records")
    nx_nodes = [(r["id"], {k: v for k, v in r.items() if k != "id"}) for r in node_rows]
    nx_edges = [(r["src"], r["dst"], {"type": r["type"], "prob": r["prob"],
                                      "forced_state": r["forced_state"]}) for r in edge_rows]

    def bare_pandas():
        pd.DataFrame(node_rows)
        pd.DataFrame(edge_rows)

    def bare_networkx():
        g = nx.Graph()
        for key, attrs in nx_nodes:
            g.add_node(key, **attrs)
        for u, v, attrs in nx_edges:
            g.add_edge(u, v, **attrs)
    return bare_pandas, bare_networkx


# --- measuring ---------------------------------------------------------------

def cpu_time(fn):
    """(CPU seconds, result) of one call, with the cyclic garbage collector
    held off during the call (as timeit does): a collection of the
    benchmark's own large Python lists would otherwise land in whatever call
    happens to trigger it."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        t0 = time.process_time()
        result = fn()
        return time.process_time() - t0, result
    finally:
        if enabled:
            gc.enable()


def cpu_best(fn, repeat):
    best, result = None, None
    for _ in range(repeat):
        t, result = cpu_time(fn)
        best = t if best is None else min(best, t)
    return best, result


def cpu_best_paired(base, fn, repeat):
    """(best CPU seconds of base, of fn, fn's result): the two alternate, so
    that both see the same state of the process (heap, caches, other load)
    and their difference is the cost fn adds to base."""
    best_base = best = result = None
    for _ in range(repeat):
        t_base, _ = cpu_time(base)
        t, result = cpu_time(fn)
        best_base = t_base if best_base is None else min(best_base, t_base)
        best = t if best is None else min(best, t)
    return best_base, best, result


def first_line(error):
    return f"{type(error).__name__}: {str(error).splitlines()[0] if str(error) else ''}"[:60]


def child_memory(source_path, flow):
    """In this (fresh) process: compile, then the peak resident memory of one
    run of `flow` above the resident memory after compiling, in bytes."""
    with open(source_path) as f:
        program = nivorel.compile(f.read())
    try:
        ctypes.CDLL("libc.so.6").malloc_trim(0)   # hand freed compile memory back
    except OSError:
        pass
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")                             # reset the peak to the current size
        status = lambda key: int(next(l for l in open("/proc/self/status")
                                      if l.startswith(key)).split()[1]) * 1024
        base = status("VmRSS:")
        nivorel.run_flow(program, flow)
        print(status("VmHWM:") - base)
    except OSError:   # no /proc: ru_maxrss, which also holds the compile peak
        base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        nivorel.run_flow(program, flow)
        print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 - base)


# The recording rows: N calls over columns of OBSERVE_LABELS distinct labels.
OBSERVE_LABELS = 200_000


def observe_columns(n, seed):
    """(sources, destinations, flags, values): the columns of N recording
    calls, as a DataFrame's .tolist() gives them."""
    rng = random.Random(seed)
    labels = [f"acct{i:07d}" for i in range(OBSERVE_LABELS)]
    return ([labels[rng.randrange(OBSERVE_LABELS)] for _ in range(n)],
            [labels[rng.randrange(OBSERVE_LABELS)] for _ in range(n)],
            [rng.random() < 0.5 for _ in range(n)],
            [rng.uniform(0, 500) for _ in range(n)])


def observe_edges(cols):
    ev = nivorel.Evidence("payments", "M")
    observe = ev.observe_edge
    for s, d, p in zip(cols[0], cols[1], cols[2]):
        observe("Account", s, "Pays", "Merchant", d, p)
    return ev


def tuple_edges(cols):
    rows = []
    keep = rows.append
    for s, d, p in zip(cols[0], cols[1], cols[2]):
        keep(("Account", s, "Pays", "Merchant", d, p))
    return rows


def observe_numerics(cols):
    ev = nivorel.Evidence("payments", "M")
    observe = ev.observe_numeric
    for s, v in zip(cols[0], cols[3]):
        observe("Account", s, "amount", v)
    return ev


def tuple_numerics(cols):
    rows = []
    keep = rows.append
    for s, v in zip(cols[0], cols[3]):
        keep(("Account", s, "amount", v))
    return rows


def child_observe_memory(n, seed):
    """In this (fresh) process: the resident memory that N recording calls
    leave held, per observation, for edges, attribute values and the tuple
    peers of both (each recording made, measured and dropped in turn)."""
    cols = observe_columns(n, seed)
    status = lambda: int(next(l for l in open("/proc/self/status")
                              if l.startswith("VmRSS:")).split()[1]) * 1024
    gc.disable()
    out = []
    for record in (observe_edges, observe_numerics, tuple_edges, tuple_numerics):
        try:
            ctypes.CDLL("libc.so.6").malloc_trim(0)
        except OSError:
            pass
        base = status()
        kept = record(cols)
        out.append((status() - base) / n)
        del kept
    print(" ".join(f"{b:.1f}" for b in out))


def observe_memory(n, seed):
    run = subprocess.run([sys.executable, os.path.abspath(__file__), "--child-observe-memory",
                          str(n), str(seed)], capture_output=True, text=True)
    if run.returncode != 0:
        return None, (run.stderr.strip().splitlines() or ["child failed"])[-1][:60]
    return [float(b) for b in run.stdout.split()], None


def observe_stages(n, seed, res, only):
    """The cells of the recording rows at N calls."""
    cells = {}
    rows = [r for r in ("observe_edge", "observe_numeric") if r in only]
    if rows:
        cols = observe_columns(n, seed)
        for row, ours, peer in (("observe_edge", observe_edges, tuple_edges),
                                ("observe_numeric", observe_numerics, tuple_numerics)):
            if row not in rows:
                continue
            t_peer, t, _ = cpu_best_paired(lambda: peer(cols), lambda: ours(cols), res.repeat)
            cells[row] = {"t": t, "rate": f"{t / n * 1e9:.0f} ns/call",
                          "peers": [("tuples", t_peer)]}
        del cols
    if "mem_observe" in only:
        figures, err = observe_memory(n, seed)
        if err is not None:
            cells["mem_observe"] = {"note": err}
        else:
            edge, numeric, tuple_edge, tuple_numeric = figures
            cells["mem_observe"] = {"mem": edge, "rate": f"edge {edge:.0f} B/obs, numeric {numeric:.0f} B/obs; "
                                    f"tuples {tuple_edge:.0f}, {tuple_numeric:.0f} B/obs"}
    return cells


# The rows with real-sized labels: UUIDs, about one distinct label per two
# calls, and the Evidence's first run.
LABELS_PROGRAM = """
schema Pay { node Account { } node Merchant { } edge Pays { } }
belief_model M on Pay {
  node Account { }
  node Merchant { }
  edge Pays { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}
evidence Blank on M { }
flow F on M {
  graph g = from_evidence Blank
  export g as "g"
}
"""


def uuid_label(rng):
    return "%08x-%04x-4%03x-8%03x-%012x" % (rng.getrandbits(32), rng.getrandbits(16), rng.getrandbits(12),
                                             rng.getrandbits(12), rng.getrandbits(48))


def label_columns(n, seed, sources, destinations, label):
    """(sources, destinations, flags) of n calls: `sources` distinct source
    labels and `destinations` distinct destination labels made by
    label(rng, i), each used equally often, in random order."""
    rng = random.Random(seed)
    src_pool = [label(rng, i) for i in range(max(1, sources))]
    dst_pool = [label(rng, i) for i in range(max(1, destinations))]
    src = [src_pool[i % len(src_pool)] for i in range(n)]
    dst = [dst_pool[i % len(dst_pool)] for i in range(n)]
    rng.shuffle(src)
    rng.shuffle(dst)
    return src, dst, [rng.random() < 0.5 for _ in range(n)]


def uuid_columns(n, seed, sources=None, destinations=None):
    return label_columns(n, seed, n // 2 if sources is None else sources,
                         n // 8 if destinations is None else destinations,
                         lambda rng, i: uuid_label(rng))


def acct_columns(n, seed):
    return label_columns(n, seed, n // 2, n // 2, lambda rng, i: f"acct{i:07d}")


def child_label_memory(kind, n, seed):
    """In this (fresh) process: the resident memory per observation held by
    an Evidence after n recording calls, then after its first run (the
    run's result dropped), and by the same rows kept as tuples in a list;
    each after handing freed heap memory back (malloc_trim), so that the
    figures count what is held, not what was freed on the way."""
    cols = uuid_columns(n, seed) if kind == "uuid" else acct_columns(n, seed)
    program = nivorel.compile(LABELS_PROGRAM)
    status = lambda: int(next(l for l in open("/proc/self/status")
                              if l.startswith("VmRSS:")).split()[1]) * 1024

    def trim():
        try:
            ctypes.CDLL("libc.so.6").malloc_trim(0)
        except OSError:
            pass
    gc.disable()
    trim()
    base = status()
    ev = observe_edges(cols)
    trim()
    recorded = status() - base
    ctx = nivorel.run_flow_with_evidence(program, "F", ev)
    del ctx
    trim()
    after_run = status() - base
    del ev
    trim()
    base = status()
    rows = tuple_edges(cols)
    trim()
    tuples = status() - base
    del rows
    print(" ".join(f"{b / n:.1f}" for b in (recorded, after_run, tuples)))


def label_memory(kind, n, seed):
    run = subprocess.run([sys.executable, os.path.abspath(__file__), "--child-label-memory", kind,
                          str(n), str(seed)], capture_output=True, text=True)
    if run.returncode != 0:
        return None, (run.stderr.strip().splitlines() or ["child failed"])[-1][:60]
    return [float(b) for b in run.stdout.split()], None


def longest_call(cols):
    """(longest, total) thread CPU seconds of the recording calls over cols."""
    ev = nivorel.Evidence("payments", "M")
    observe = ev.observe_edge
    clock = time.thread_time_ns
    longest = total = 0
    for s, d, p in zip(cols[0], cols[1], cols[2]):
        t0 = clock()
        observe("Account", s, "Pays", "Merchant", d, p)
        t = clock() - t0
        total += t
        if t > longest:
            longest = t
    return longest / 1e9, total / 1e9


def label_stages(n, seed, res, only):
    """The cells of the rows with UUID-sized labels at N calls."""
    cells = {}
    if "observe_uuid" in only:
        cols = uuid_columns(n, seed)
        t_peer, t, _ = cpu_best_paired(lambda: tuple_edges(cols), lambda: observe_edges(cols), res.repeat)
        cells["observe_uuid"] = {"t": t, "rate": f"{t / n * 1e9:.0f} ns/call", "peers": [("tuples", t_peer)]}
        del cols
    for row, kind in (("mem_uuid", "uuid"), ("mem_first_run", "acct")):
        if row not in only:
            continue
        figures, err = label_memory(kind, n, seed)
        if err is not None:
            cells[row] = {"note": err}
        else:
            recorded, after_run, tuples = figures
            cells[row] = {"mem": recorded, "rate": f"{recorded:.0f} B/obs, after the first run "
                          f"{after_run:.0f}; tuples {tuples:.0f} B/obs"}
    if "observe_longest" in only:
        calls = 3 * n
        cols = uuid_columns(calls, seed, sources=3 * n // 2, destinations=n // 2)
        gc_was = gc.isenabled()
        gc.disable()
        try:
            longest, total = longest_call(cols)
        finally:
            if gc_was:
                gc.enable()
        cells["observe_longest"] = {"mem": longest, "rate": f"longest call {longest * 1e3:.2f} ms of "
                                    f"{calls} calls (mean {total / calls * 1e9:.0f} ns)"}
        del cols
    return cells


def memory_per_edge(source_path, flow, edges):
    run = subprocess.run([sys.executable, os.path.abspath(__file__), "--child-memory", source_path, flow],
                         capture_output=True, text=True)
    if run.returncode != 0:
        return None, (run.stderr.strip().splitlines() or ["child failed"])[-1][:60]
    return int(run.stdout.split()[-1]) / edges, None


def thread_scaling(program, runs=4):
    flow = FLOW_NAME["path"]

    def wall(workers):
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            t0 = time.perf_counter()
            list(pool.map(lambda _: nivorel.run_flow(program, flow), range(runs)))
            return time.perf_counter() - t0
    wall(2)
    one, two = min(wall(1) for _ in range(2)), min(wall(2) for _ in range(2))
    return one, two


class Results:
    """cell[(row, size)] = dict(t=seconds or None, rate=text, peers=[(name, t)], note=text)."""

    def __init__(self, budget, repeat):
        self.budget, self.repeat, self.cell, self.cost = budget, repeat, {}, {}

    def plan(self, key, edges):
        """Repeats to run for `key` at this size, or the estimated seconds when
        even one run exceeds the budget (from the last size's cost per edge)."""
        if key not in self.cost:
            return self.repeat, None
        est = self.cost[key] * edges
        if est > self.budget:
            return 0, est
        return max(1, min(self.repeat, int(self.budget // max(est, 1e-9)))), None

    def measure(self, key, edges, fn):
        """(best CPU seconds, result) or (None, note)."""
        reps, est = self.plan(key, edges)
        if est is not None:
            return None, f"skipped (est. {est:.0f} s)"
        try:
            t, result = cpu_best(fn, reps)
        except (RuntimeError, ValueError, MemoryError) as error:
            return None, first_line(error)
        self.cost[key] = t / edges
        return t, result

    def measure_over(self, key, edges, base, fn):
        """(best CPU seconds of fn minus best of base, result) or (None,
        note), the two run alternately."""
        reps, est = self.plan(key, edges)
        if est is not None:
            return None, f"skipped (est. {est:.0f} s)"
        try:
            t_base, t, result = cpu_best_paired(base, fn, reps)
        except (RuntimeError, ValueError, MemoryError) as error:
            return None, first_line(error)
        self.cost[key] = t / edges
        return max(t - t_base, 0.0), result


def run_size(data, args, res, only):
    n, edges = data.n, data.edges
    cells = {}
    source = data.source()
    t0 = time.process_time()
    program = nivorel.compile(source)
    compile_s = time.process_time() - t0
    flows = {}

    def flow_time(stage):
        if stage not in flows:
            flows[stage] = res.measure("flow_" + stage, edges,
                                       lambda: nivorel.run_flow(program, FLOW_NAME[stage]))
        return flows[stage]

    t_ev, ctx_ev = flow_time("evidence")

    def evidence_flow():
        return nivorel.run_flow(program, FLOW_NAME["evidence"])
    if t_ev is None:
        return compile_s, {"evidence": {"note": ctx_ev}}
    cells["evidence"] = {"t": t_ev, "rate": f"{mps(data.observations / t_ev)} obs/s"}
    ex, pa, out_b, frames = peer_inputs(data)
    join, matches, _ = data.path_counts()
    _, half_matches, _ = data.path_counts(half=True)
    rates = {"lift": lambda t: f"{mps(len(data.a_edges) / t)} edge/s",
             "path": lambda t: f"{mps(matches / t)} match/s {mps(join / t)} join/s",
             "path_half": lambda t: f"{mps(half_matches / t)} match/s {mps(join / t)} join/s",
             "where_keep": lambda t: f"{mps(len(data.a_edges) / t)} edge/s",
             "prune": lambda t: f"{mps(len(data.a_edges) / t)} edge/s",
             **{stage: lambda t: f"{mps(n / t)} node/s" for stage in METRICS},
             "select": lambda t: f"{mps(2 * edges / t)} edge/s"}
    peers = {"lift": [("loop", lambda: loop_lift(ex, pa)), ("pandas", lambda: pandas_lift(frames))],
             "path": [("loop", lambda: loop_path(ex, pa, out_b)), ("pandas", lambda: pandas_path(frames))],
             "path_half": [("pandas", lambda: pandas_path(frames, half=True))]}
    if {"where_keep"} & only:
        if pd is None or ndtri is None:
            peers["where_keep"] = [("pandas+scipy", None)]
        else:
            keep_inputs = where_fns_inputs(evidence_flow().graphs["g"])
            peers["where_keep"] = [("pandas+scipy", lambda: pandas_where_keep(keep_inputs))]
    floor = None
    if set(FLOOR_STAGES) & only:
        binary, floor = floor_binary(args.floor)
        if binary is not None:
            floor = run_floor(binary, data, RULE_PASSES, res.repeat)
    for stage in ("lift", "path", "path_half", "where_keep", "prune", *METRICS, "select", "bp"):
        if stage not in only:
            continue
        passes = (METRIC_PASSES if stage in METRICS else RULE_PASSES) if stage in PASSES_FLOW else 1
        flow = PASSES_FLOW.get(stage, FLOW_NAME[stage])
        stage_t, ctx = res.measure_over("flow_" + stage, edges, evidence_flow,
                                        lambda: nivorel.run_flow(program, flow))
        if stage_t is None:
            cells[stage] = {"note": ctx}
            continue
        stage_t /= passes
        cell = {"t": stage_t, "peers": []}
        if stage == "bp":
            sweeps = ctx.inference_diagnostics[0]["iterations_run"]
            if np is not None:
                src = np.array([s for s, _, _ in data.a_edges], dtype=np.uint32)
                dst = np.array([d for _, d, _ in data.a_edges], dtype=np.uint32)
                slots = len(neighbour_slots(src, dst, np.zeros(len(src), dtype=np.uint32))[0])
                cols = bp_columns(data)
                tp, out = res.measure("peer_bp", edges, lambda: numpy_bp(cols))
                cell["peers"].append(("numpy", tp if tp is not None else out))
                cell["rate"] = f"{mps(sweeps * slots / max(stage_t, 1e-9))} upd/s ({sweeps} sw)"
            else:
                cell["rate"] = f"{sweeps} sweeps"
        else:
            cell["rate"] = rates[stage](max(stage_t, 1e-9))
        for name, fn in peers.get(stage, []):
            if fn is None or (name == "pandas" and frames is None):
                cell["peers"].append((name, "n/a"))
                continue
            tp, out = res.measure(f"peer_{stage}_{name}", edges, fn)
            cell["peers"].append((name, tp if tp is not None else out))
        if stage in FLOOR_STAGES:
            cell["peers"].append(("floor", floor[stage][0] if isinstance(floor, dict) else floor))
        cells[stage] = cell
    cells.update(where_stages(data, program, res, only, evidence_flow))
    if "evidence_rt" in only:
        t_build, evidence = cpu_best(data.runtime_evidence, 1)
        run_rt = lambda: nivorel.run_flow_with_evidence(program, "F_evidence_rt", evidence)
        try:
            t_first, _ = cpu_time(run_rt)
        except Exception:   # the measurement below reports it
            t_first = None
        t, out = res.measure("flow_evidence_rt", edges, run_rt)
        cells["evidence_rt"] = ({"t": t, "rate": f"{mps(data.observations / t)} obs/s +{t_build:.2f}s to build, "
                                 f"first run {t_first:.2f}s"}
                                if t is not None and t_first is not None else {"note": out})
    cells.update(observe_stages(n, args.seed, res, only))
    cells.update(label_stages(n, args.seed, res, only))
    graph = ctx_ev.graphs["g"]
    rows = n + edges
    bare = export_peers(graph) if (pd is not None and nx is not None and
                                   {"to_pandas", "to_networkx"} & only) else (None, None)
    for stage, ours, peer in (("to_pandas", graph.to_pandas, bare[0]),
                              ("to_networkx", graph.to_networkx, bare[1])):
        if stage not in only:
            continue
        t, out = res.measure(stage, edges, ours)
        if t is None:
            cells[stage] = {"note": out}
            continue
        cells[stage] = {"t": t, "rate": f"{mps(rows / t)} row/s", "peers": []}
        if peer is None:
            cells[stage]["peers"].append(("bare", "n/a"))
        else:
            tp, out = res.measure(stage + "_bare", edges, peer)
            cells[stage]["peers"].append(("bare", tp if tp is not None else out))
    mem = [s for s in ("mem_evidence", "mem_bp") if s in only]
    if mem:
        with tempfile.NamedTemporaryFile("w", suffix=".nv", delete=False) as f:
            f.write(source)
        try:
            for stage in mem:
                flow_key = "flow_" + stage[4:]
                if flow_key in res.cost and res.cost[flow_key] * edges > res.budget:
                    cells[stage] = {"note": f"skipped (est. {res.cost[flow_key] * edges:.0f} s)"}
                    continue
                per_edge, err = memory_per_edge(f.name, FLOW_NAME[stage[4:]], edges)
                cells[stage] = {"mem": per_edge, "rate": f"{per_edge:.0f} B/edge"} if err is None else {"note": err}
        finally:
            os.unlink(f.name)
    if "threads" in only and n <= 100_000:
        res.threads = (n, thread_scaling(program))
    return compile_s, cells


def contend_child(mib, cpu):
    """A contention helper: copies one half of a `mib` MiB buffer into the
    other until its parent goes away (checked after each copy)."""
    if cpu >= 0:
        os.sched_setaffinity(0, {cpu})
    half = max(1, mib // 2) * 2**20
    src, dst = bytearray(b"\x01") * half, bytearray(half)
    parent = os.getppid()
    while os.getppid() == parent:
        dst[:] = src
        src, dst = dst, src


class Contention:
    """K contention helpers (contend_child) for the span of a with block,
    each pinned to one of `cpus` in turn (none pinned when cpus is empty)."""

    def __init__(self, k, mib, cpus):
        self.k, self.mib, self.cpus, self.procs = k, mib, list(cpus), []

    def __enter__(self):
        for i in range(self.k):
            cpu = self.cpus[i % len(self.cpus)] if self.cpus else -1
            self.procs.append(subprocess.Popen(
                [sys.executable, os.path.abspath(__file__), "--contend-child", str(self.mib), str(cpu)]))
        time.sleep(0.5 if self.k else 0)   # let them allocate and start streaming
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            p.wait()
        return False

    def describe(self):
        if not self.k:
            return "quiet (no contention helpers)"
        where = f" on CPUs {','.join(map(str, self.cpus))}" if self.cpus else ""
        return f"contended: {self.k} helpers each streaming {self.mib} MiB{where}"


def fmt_s(t):
    return f"{t * 1e3:.1f}ms" if t < 1 else f"{t:.2f}s"


def mps(rate):
    """A rate in millions per second, three digits."""
    return f"{rate / 1e6:.3g}M"


def print_table(sizes, table, compile_times, res, setting=""):
    if setting:
        print(setting)
    print(f"nivorel api_bench: CPU time best of {res.repeat}, stage = flow - evidence-only flow "
          f"(lift, path: per pass of {RULE_PASSES} in one flow, metric*: of {METRIC_PASSES}); "
          f"each peer as 'name time xratio', ratio = peer/ours (>1: we are faster); "
          f"growth = per-edge cost at the largest size / at the smallest")
    print("compile: " + ", ".join(f"N={n}: {fmt_s(t)}" for n, t in compile_times.items()))
    lines = []
    for row in STAGES[:-1]:
        if not any(row in table.get(n, {}) for n in sizes):
            continue
        texts, costs = [], []
        for n in sizes:
            cell = table.get(n, {}).get(row)
            text = ""
            if cell is None:
                text = "-"
            elif "note" in cell:
                text = cell["note"]
            elif "mem" in cell:
                text = cell["rate"]
                costs.append((n, cell["mem"]))
            elif cell["t"] <= 0:
                text = "~0 (below the evidence flow's noise)"
            else:
                text = f"{fmt_s(cell['t'])} {cell['rate']}"
                costs.append((n, cell["t"] / n))
                for name, tp in cell.get("peers", []):
                    text += (f"; {name} {fmt_s(tp)} x{tp / max(cell['t'], 1e-9):.2f}"
                             if isinstance(tp, float) else f"; {name} {tp}")
            texts.append(text)
        growth = "-"
        if len(costs) > 1 and costs[0][1] > 0:
            growth = f"{costs[-1][1] / costs[0][1]:.2f}"
            if (costs[0][0], costs[-1][0]) != (sizes[0], sizes[-1]):
                growth += f" (N={costs[0][0]}..{costs[-1][0]})"   # measured on fewer sizes
        lines.append((row, texts, growth))
    widths = [max([len(f"N={n}")] + [len(texts[i]) for _, texts, _ in lines]) for i, n in enumerate(sizes)]
    head = f"{'stage':12s}" + "".join(f" | {'N=' + str(n):{w}s}" for n, w in zip(sizes, widths)) + " | growth"
    print(head)
    print("-" * len(head))
    for row, texts, growth in lines:
        print(f"{row:12s}" + "".join(f" | {t:{w}s}" for t, w in zip(texts, widths)) + " | " + growth)
    if getattr(res, "threads", None):
        n, (one, two) = res.threads
        print(f"threads: 4 runs of the path flow at N={n}: 1 thread {fmt_s(one)} wall, "
              f"2 threads {fmt_s(two)} wall, throughput ratio {one / two:.2f}x (ideal 2.0)")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", default=",".join(STAGES))
    parser.add_argument("--budget-seconds", type=float, default=120.0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--floor", help="a built bench/rule_floor.cpp (default: compile it here)")
    parser.add_argument("--contend", type=int, default=0, metavar="K",
                        help="K helper processes streaming through memory during the run")
    parser.add_argument("--contend-mib", type=int, default=256, help="MiB each helper streams through")
    parser.add_argument("--pin", default="", metavar="CPUS",
                        help="pin this process to these CPUs (e.g. 0,1), the helpers to the others")
    parser.add_argument("--child-memory", nargs=2, metavar=("SOURCE", "FLOW"), help=argparse.SUPPRESS)
    parser.add_argument("--contend-child", nargs=2, type=int, metavar=("MIB", "CPU"), help=argparse.SUPPRESS)
    parser.add_argument("--child-observe-memory", nargs=2, type=int, metavar=("N", "SEED"), help=argparse.SUPPRESS)
    parser.add_argument("--child-label-memory", nargs=3, metavar=("KIND", "N", "SEED"), help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.child_memory:
        child_memory(*args.child_memory)
        return 0
    if args.contend_child:
        contend_child(*args.contend_child)
        return 0
    if args.child_observe_memory:
        child_observe_memory(*args.child_observe_memory)
        return 0
    if args.child_label_memory:
        kind, n, seed = args.child_label_memory
        child_label_memory(kind, int(n), int(seed))
        return 0
    only = set(args.only.split(","))
    unknown = only - set(STAGES)
    if unknown:
        parser.error(f"unknown stage(s) {sorted(unknown)}; known: {','.join(STAGES)}")
    sizes = [int(s) for s in args.sizes.split(",")]
    helper_cpus = []
    setting = ""
    if args.pin:
        pinned = {int(c) for c in args.pin.split(",")}
        helper_cpus = sorted(set(os.sched_getaffinity(0)) - pinned)
        os.sched_setaffinity(0, pinned)
        setting = f"pinned to CPUs {','.join(map(str, sorted(pinned)))}; "
    with Contention(args.contend, args.contend_mib, helper_cpus) as contention:
        setting += contention.describe()
        table, compile_times, res = measure_sizes(args, sizes, only)
    print_table([n for n in sizes if n in table], table, compile_times, res, setting)
    return 0


def measure_sizes(args, sizes, only):
    res = Results(args.budget_seconds, args.repeat)
    table, compile_times = {}, {}
    for n in sizes:
        est = res.cost.get("compile", 0) * n * 4
        if est > args.budget_seconds:
            print(f"N={n}: skipped, compiling estimated at {est:.0f} s", file=sys.stderr)
            continue
        t0 = time.perf_counter()
        if only <= RECORDING_STAGES:
            # Recording rows alone need no generated program.
            table[n] = {**observe_stages(n, args.seed, res, only), **label_stages(n, args.seed, res, only)}
            print(f"N={n} done in {time.perf_counter() - t0:.0f} s wall", file=sys.stderr)
            continue
        data = Data(n, args.seed)
        compile_s, table[n] = run_size(data, args, res, only)
        compile_times[n] = compile_s
        res.cost["compile"] = compile_s / data.edges
        print(f"N={n} done in {time.perf_counter() - t0:.0f} s wall", file=sys.stderr)
    return table, compile_times, res


if __name__ == "__main__":
    sys.exit(main())
