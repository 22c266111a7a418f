"""The working-memory guards, in child processes under an address-space
limit (the budget is half of it): a pass admitted near its budget stays
within it, passes on several threads share one budget, and running out of
memory anyway raises MemoryError saying what was being built."""
import os
import subprocess
import sys

import pytest

MODEL = """
schema S { node P { x: Real } edge R { } }
belief_model M on S {
  node P { x ~ Gaussian(prior_mean = 0, prior_precision = 1) }
  edge R { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}
"""


def program(edges, steps, rules=""):
    observed = "\n".join(f'  observe edge R(P["{a}"], P["{b}"]) present' for a, b in edges)
    return (MODEL + f"evidence E on M {{\n{observed}\n}}\n" + rules +
            f'flow F on M {{\n  graph g = from_evidence E\n  graph h = g |> {steps}\n  export h as "h"\n}}\n')


# Every quadruple of a chain's edges: n^4 matches of 8 node and 4 edge
# variables, charged 116 bytes each.
FOUR = """
rule four on M {
  pattern (a0:P)-[e0:R]->(b0:P), (a1:P)-[e1:R]->(b1:P), (a2:P)-[e2:R]->(b2:P), (a3:P)-[e3:R]->(b3:P)
  action { b0.x ~= 1 (precision = 1) }
}
"""


def chain(n):
    return [(f"n{i}", f"n{i + 1}") for i in range(n)]


def four_pattern_program(n):
    return program(chain(n), "apply_rule four", FOUR)


MiB = 1 << 20

# Compiles the program, limits the address space, then maps (and never
# touches) address space until only `room` bytes beyond the budget are left
# for the run, when given; runs the flow on `threads` threads at once and
# prints how each run ended.
CHILD = """
import mmap, resource, threading
import nivorel

program = nivorel.compile({source!r})
resource.setrlimit(resource.RLIMIT_AS, ({limit}, resource.getrlimit(resource.RLIMIT_AS)[1]))
room = {room}
if room is not None:
    with open("/proc/self/status") as status:
        used = int(next(line for line in status if line.startswith("VmSize")).split()[1]) * 1024
    ballast = mmap.mmap(-1, {limit} - used - {limit} // 2 - room)
start = threading.Barrier({threads})
ends = [None] * {threads}

def run(i):
    start.wait()
    try:
        nivorel.run_flow(program, "F")
        ends[i] = "ok"
    except Exception as e:
        ends[i] = type(e).__name__ + ": " + str(e)

threads = [threading.Thread(target=run, args=(i,)) for i in range({threads})]
for t in threads:
    t.start()
for t in threads:
    t.join()
print("\\n".join(ends))
"""

sanitized = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                               reason="the address sanitizer reserves terabytes of address space")


def run_limited(source, limit, room=None, threads=1):
    code = CHILD.format(source=source, limit=limit, room=room, threads=threads)
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert (child.returncode, child.stderr) == (0, ""), child.stderr
    return child.stdout.splitlines()


@sanitized
@pytest.mark.parametrize("what, source, limit, room, end", [
    # 46^4 matches at 116 bytes: 96.7 % of a 512 MiB budget, which holds
    # the pass's peak with nothing to spare beyond it.
    ("a pass admitted at 97 % of its budget", four_pattern_program(46), 1024 * MiB, 0, "ok"),
    ("a pass with less room than its budget", four_pattern_program(46), 1024 * MiB, -256 * MiB,
     "MemoryError: out of memory while storing the matches of rule 'four'"),
    # 2000 edges leaving one node: 2000 * 1999 slots of 36 bytes, more than
    # a 128 MiB budget.
    ("a hub over its budget", program([("hub", f"n{i}") for i in range(2000)], "infer_beliefs"),
     256 * MiB, None,
     "ValueError: Validation error: infer_beliefs: the neighbour structure needs more than 3728270 "
     "slots, more than its working memory budget of 128 MiB at 36 bytes per slot; the largest "
     "group is the 2000 independent edges of type 'R' leaving P[\"hub\"]"),
])
def test_runs_near_the_budget(what, source, limit, room, end):
    assert run_limited(source, limit, room) == [end], what


@sanitized
def test_passes_on_several_threads_share_one_budget():
    # Four passes of 40^4 matches, 39 % of a 768 MiB budget each: they do
    # not all fit at once. Each ends with its result or the budget error,
    # which says what the others hold; none runs out of memory.
    ends = run_limited(four_pattern_program(40), 1536 * MiB, threads=4)
    assert len(ends) == 4
    for end in ends:
        assert end == "ok" or end.startswith(
            "ValueError: Validation error: rule 'four' reached "), end
        if end != "ok":
            assert " MiB of working memory holds at 116 bytes per match while other runs hold " in end
