"""Belief propagation at scale: one flow from runtime evidence through
infer_beliefs, its processor time and what it adds to the process's peak
resident memory, per edge.

    python bench/bp_memory_check.py [nodes=1000000] [edges_per_node=5] [--budget]

Imports `nivorel` from wherever it is importable (PYTHONPATH=build/rel/src/python
for a build tree). Records nodes x edges_per_node runtime observations of one
independent edge type between nodes drawn at random (sources and destinations
alike), so groups stay small (the largest is printed), then runs

    graph g = from_evidence Empty
    graph h = g |> infer_beliefs
    export h as "h"

with run_flow_with_evidence. The peak is the kernel's high-water mark of this
process (reset just before the run) minus the resident size before the run:
the recorded observations are already in the second figure. Uses memory in
the gigabytes at the default size: run it on its own, not in a test suite.
"""
import ctypes
import gc
import random
import sys
import time

import nivorel

SOURCE = """
schema Net {
  node P { }
  edge A { }
}
belief_model M on Net {
  node P { }
  edge A { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}
evidence Empty on M { }
flow F on M {
  graph g = from_evidence Empty
  graph h = g |> infer_beliefs
  export h as "h"
}
"""


def status(key):
    with open("/proc/self/status") as f:
        return int(next(line for line in f if line.startswith(key)).split()[1]) * 1024


def main(argv):
    nodes = int(argv[1]) if len(argv) > 1 else 1_000_000
    per_node = int(argv[2]) if len(argv) > 2 else 5
    rng = random.Random(1)
    edges = nodes * per_node
    labels = [f"n{i}" for i in range(nodes)]
    ev = nivorel.Evidence("runtime", "M")
    out_deg = [0] * nodes
    in_deg = [0] * nodes
    observe = ev.observe_edge
    for _ in range(edges):
        s = rng.randrange(nodes)
        d = rng.randrange(nodes)
        out_deg[s] += 1
        in_deg[d] += 1
        observe("P", labels[s], "A", "P", labels[d], rng.random() < 0.6)
    slots = sum(k * (k - 1) for k in out_deg) + sum(k * (k - 1) for k in in_deg)
    largest = max(max(out_deg), max(in_deg))
    del out_deg, in_deg
    program = nivorel.compile(SOURCE)
    gc.collect()
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the high-water mark starts again from the current size
    before = status("VmRSS:")
    t0 = time.process_time()
    ctx = nivorel.run_flow_with_evidence(program, "F", ev)
    secs = time.process_time() - t0
    peak = status("VmHWM:")
    d = ctx.inference_diagnostics[0]
    print(f"nodes {nodes} edges {edges} slots (at most) {slots} largest group {largest}")
    print(f"run {secs:.1f} s CPU; diagnostics {d}")
    print(f"resident before the run {before / 1e6:.0f} MB, peak {peak / 1e6:.0f} MB: "
          f"+{(peak - before) / edges:.0f} B per edge")


if __name__ == "__main__":
    main(sys.argv)
