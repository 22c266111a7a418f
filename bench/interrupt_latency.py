"""How soon Ctrl-C stops a run, phase by phase.

    python bench/interrupt_latency.py [--scale 1.0] [--signals 6] [--only phase,...]

Imports `nivorel` from wherever it is importable (PYTHONPATH=build/rel/src/python
for a build tree). Each phase gets a flow whose time goes to that phase, and
a prefix flow that does everything before it (or nothing). Both are timed
uninterrupted; then --signals runs of the flow each get SIGINT (sent to the
main thread, as Ctrl-C is) at evenly spaced moments of the phase's window,
from the end of the prefix to the end of the run. The latency of one signal
is the wall time from sending it until run_flow raises KeyboardInterrupt,
which includes unwinding and freeing the run's work. Prints one row per
phase (window, worst and median latency) and the worst of all.

Phases:
  evidence build   a program evidence block of 400,000 observations
  evidence merge   3,000,000 runtime observations (run_flow_with_evidence)
  matching         a join of four patterns over a chain of 100 edges
                   (10^8 candidate quadruples), the where clause (of two of
                   the patterns) keeping none
  storing/ordering the same join over 50 edges keeping all 50^4 (6.25 million)
                   matches, stored then put in order: the first 70 % of the
                   run (the actions on them take the rest)
  actions          a rule of four actions over 1,000,000 matches, 8 passes
  belief prop.     infer_beliefs on a hub of 1,000 edges
  prune            prune_edges keeping every edge, 40 times over 1,000,000 edges
  metrics          20 metrics over 1,000,000 nodes
  degree metrics   10 metrics calling degree() over 1,000,000 nodes of
                   1,000,000 edges, with a threshold per node in the
                   contribution and a literal one in where
  freeing          the end of the storing/ordering run, where its matches
                   are freed (the last 10 % of the run)

--scale multiplies the sizes (not the join's chains). Uses up to about 1 GB
of memory at the default scale: run it on its own.
"""
import argparse
import signal
import statistics
import threading
import time

import nivorel

MODEL = """
schema S { node P { x: Real } edge R { } }
belief_model M on S {
  node P { x ~ Gaussian(prior_mean = 0, prior_precision = 1) }
  edge R { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}
evidence Empty on M { }
"""

FOUR = """
rule four on M {{
  pattern (a0:P)-[e0:R]->(b0:P), (a1:P)-[e1:R]->(b1:P), (a2:P)-[e2:R]->(b2:P), (a3:P)-[e3:R]->(b3:P)
  {where}
  action {{ b0.x ~= 1 (precision = 1) }}
}}
"""

ACTIONS = """
rule lift on M {
  pattern (a:P)-[e:R]->(b:P)
  action {
    let v = E[a.x] + 1
    b.x ~= v precision = 0.5
    non_bayesian_nudge a.x to v / 2
    suppress e (weight = 2)
  }
}
"""


def flow(name, graph, steps="", metrics=""):
    pipeline = f"  graph h = g |> {steps}\n" if steps else ""
    return (f"flow {name} on M {{\n  graph g = {graph}\n{pipeline}{metrics}"
            f'  export {"h" if steps else "g"} as "h"\n}}\n')


def observed(edges, name="E"):
    lines = "\n".join(f'  observe edge R(P["{a}"], P["{b}"]) present' for a, b in edges)
    return f"evidence {name} on M {{\n{lines}\n}}\n"


def chain(n):
    return [(f"n{i}", f"n{i + 1}") for i in range(n)]


def runtime_edges(edges, nodes):
    evidence = nivorel.Evidence("runtime", "M")
    for i in range(edges):
        evidence.observe_edge("P", f"n{i % nodes}", "R", "P", f"n{(i * 7919 + 1) % nodes}", i % 3 != 0)
    return evidence


class Phase:
    """A flow whose time goes to one phase, the prefix flow before it, and
    the evidence both run with (None: run_flow)."""

    def __init__(self, name, source, evidence=None, window=(None, None)):
        self.name = name
        self.program = nivorel.compile(source)
        self.evidence = evidence
        # Where the phase begins and ends: None for the run's start or end,
        # a flow's name for the end of that (prefix) flow, a number for that
        # fraction of the run.
        self.window = window

    def moment(self, mark, total, default):
        if mark is None:
            return default
        if isinstance(mark, float):
            return mark * total
        return self.timed(mark)

    def run(self, flow_name):
        if self.evidence is None:
            return nivorel.run_flow(self.program, flow_name)
        return nivorel.run_flow_with_evidence(self.program, flow_name, self.evidence)

    def timed(self, flow_name):
        start = time.perf_counter()
        self.run(flow_name)
        return time.perf_counter() - start


def phases(scale, only):
    big = int(1_000_000 * scale)
    wanted = lambda name: not only or name in only
    if wanted("evidence build"):
        n = int(200_000 * scale)
        source = MODEL + observed(chain(n)) + observed(chain(n), "E2")
        source += flow("F", "from_evidence E") + flow("Before", "from_evidence Empty")
        yield Phase("evidence build", source, window=("Before", None))
    if wanted("evidence merge"):
        source = MODEL + flow("F", "from_evidence Empty")
        yield Phase("evidence merge", source, runtime_edges(int(3_000_000 * scale), big))
    if wanted("matching"):
        source = MODEL + observed(chain(100)) + FOUR.format(where="where prob(e0) + prob(e3) > 2")
        yield Phase("matching", source + flow("F", "from_evidence E", "apply_rule four"))
    if wanted("storing/ordering") or wanted("freeing"):
        source = MODEL + observed(chain(50)) + FOUR.format(where="")
        source += flow("F", "from_evidence E", "apply_rule four")
        if wanted("storing/ordering"):
            yield Phase("storing/ordering", source, window=(None, 0.7))
        if wanted("freeing"):
            yield Phase("freeing", source, window=(0.9, None))
    if wanted("actions"):
        source = MODEL + ACTIONS + flow("F", "from_evidence Empty", " |> ".join(["apply_rule lift"] * 8))
        source += flow("Before", "from_evidence Empty")
        yield Phase("actions", source, runtime_edges(big, big), window=("Before", None))
    if wanted("belief prop."):
        hub = [("hub", f"n{i}") for i in range(1000)]
        yield Phase("belief prop.", MODEL + observed(hub) + flow("F", "from_evidence E", "infer_beliefs"))
    if wanted("prune"):
        steps = " |> ".join(["prune_edges R where prob(edge) < 0"] * 40)
        source = MODEL + flow("F", "from_evidence Empty", steps) + flow("Before", "from_evidence Empty")
        yield Phase("prune", source, runtime_edges(big, big), window=("Before", None))
    if wanted("metrics"):
        metrics = "".join(f"  metric m{i} on g = nodes(P) |> sum(by = E[node.x] * {i})\n" for i in range(20))
        source = MODEL + flow("F", "from_evidence Empty", metrics=metrics) + flow("Before", "from_evidence Empty")
        yield Phase("metrics", source, runtime_edges(big, big), window=("Before", None))
    if wanted("degree metrics"):
        metrics = "".join(f"  metric d{i} on g = nodes(P) |> where degree(node, min_prob = 0.5) > {i % 3} "
                          f"|> sum(by = degree(node, min_prob = E[node.x] + {i} / 20))\n" for i in range(10))
        source = MODEL + flow("F", "from_evidence Empty", metrics=metrics) + flow("Before", "from_evidence Empty")
        yield Phase("degree metrics", source, runtime_edges(big, big), window=("Before", None))


def interrupted_after(phase, delay):
    """Runs the phase's flow, sending SIGINT after `delay` seconds; returns
    the latency, or None when the run finished first."""
    main = threading.main_thread().ident
    sent = []

    def send():
        sent.append(time.perf_counter())
        signal.pthread_kill(main, signal.SIGINT)

    timer = threading.Timer(delay, send)
    timer.start()
    try:
        phase.run("F")
    except KeyboardInterrupt:
        caught = time.perf_counter()
        timer.join()
        return caught - sent[0]
    timer.cancel()
    timer.join()
    if sent:  # sent as the run returned: handled by the next bytecode
        try:
            time.sleep(0.5)
        except KeyboardInterrupt:
            pass
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--signals", type=int, default=6)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    only = {name.strip() for name in args.only.split(",") if name.strip()}
    print(f"{'phase':<18} {'run s':>7} {'window s':>15} {'worst ms':>9} {'median ms':>10} {'signals':>8}")
    worst = 0.0
    for phase in phases(args.scale, only):
        total = phase.timed("F")
        total = min(total, phase.timed("F"))
        start = phase.moment(phase.window[0], total, 0.0)
        stop = phase.moment(phase.window[1], total, total)
        latencies = []
        for k in range(args.signals):
            delay = start + (stop - start) * (k + 0.5) / args.signals
            latency = interrupted_after(phase, delay)
            if latency is not None:
                latencies.append(latency)
        if latencies:
            worst = max(worst, max(latencies))
            print(f"{phase.name:<18} {total:7.2f} {start:7.2f}-{stop:<7.2f} {1000 * max(latencies):9.1f} "
                  f"{1000 * statistics.median(latencies):10.1f} {len(latencies):8d}")
        else:
            print(f"{phase.name:<18} {total:7.2f} {start:7.2f}-{stop:<7.2f} {'-':>9} {'-':>10} {0:8d}")
    print(f"worst latency: {1000 * worst:.1f} ms")


if __name__ == "__main__":
    main()
