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


def budget(limit, threads):
    """The working-memory budget of runs on `threads` threads besides the
    main one under an address-space limit: half of what the limit leaves
    beside the allocator's 64 MiB arena for each of those threads."""
    return (limit - threads * 64 * MiB) // 2


# Compiles the program, limits the address space and starts the threads;
# then maps (and never touches) address space until only `room` bytes
# beyond the budget are left for the runs, when given; then lets the
# threads run the flow at once and prints how each run ended.
CHILD = """
import mmap, resource, threading
import nivorel

program = nivorel.compile({source!r})
resource.setrlimit(resource.RLIMIT_AS, ({limit}, resource.getrlimit(resource.RLIMIT_AS)[1]))
start = threading.Barrier({threads} + 1)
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
room = {room}
if room is not None:
    with open("/proc/self/status") as status:
        used = int(next(line for line in status if line.startswith("VmSize")).split()[1]) * 1024
    ballast = mmap.mmap(-1, {limit} - used - {budget} - room)
start.wait()
for t in threads:
    t.join()
print("\\n".join(ends))
"""

sanitized = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                               reason="the address sanitizer reserves terabytes of address space")


def run_limited(source, limit, room=None, threads=1):
    code = CHILD.format(source=source, limit=limit, room=room, threads=threads, budget=budget(limit, threads))
    # The program goes in on standard input: it may be longer than an
    # argument may be.
    child = subprocess.run([sys.executable, "-"], input=code, capture_output=True, text=True, timeout=300)
    assert (child.returncode, child.stderr) == (0, ""), child.stderr
    return child.stdout.splitlines()


@sanitized
@pytest.mark.parametrize("what, source, limit, room, end", [
    # 45^4 matches at 116 bytes: 94.5 % of a 480 MiB budget (half of what
    # 1024 MiB leaves beside one thread's arena), which holds the pass's
    # peak with nothing to spare beyond it.
    ("a pass admitted at 94 % of its budget", four_pattern_program(45), 1024 * MiB, 0, "ok"),
    ("a pass with less room than its budget", four_pattern_program(45), 1024 * MiB, -256 * MiB,
     "MemoryError: out of memory while storing the matches of rule 'four'"),
    # 2000 edges leaving one node: 2000 * 1999 slots of 36 bytes, more than
    # a 96 MiB budget (half of what 256 MiB leaves beside one thread's
    # arena).
    ("a hub over its budget", program([("hub", f"n{i}") for i in range(2000)], "infer_beliefs"),
     256 * MiB, None,
     "ValueError: Validation error: infer_beliefs: the neighbour structure needs more than 2796202 "
     "slots, more than its working memory budget of 96 MiB at 36 bytes per slot; the largest "
     "group is the 2000 independent edges of type 'R' leaving P[\"hub\"]"),
])
def test_runs_near_the_budget(what, source, limit, room, end):
    assert run_limited(source, limit, room) == [end], what


@sanitized
def test_passes_on_several_threads_share_one_budget():
    # Four passes of 40^4 matches, 44 % of a 640 MiB budget each: they do
    # not all fit at once. Each ends with its result or the budget error,
    # which says what the others hold; none runs out of memory.
    ends = run_limited(four_pattern_program(40), 1536 * MiB, threads=4)
    assert len(ends) == 4
    for end in ends:
        assert end == "ok" or end.startswith(
            "ValueError: Validation error: rule 'four' reached "), end
        if end != "ok":
            assert " MiB of working memory holds at 116 bytes per match while other runs hold " in end


@sanitized
def test_many_threads_leave_room_for_their_arenas():
    # Eight propagations of about 150 MiB each (a hub of 2090 edges, 36
    # bytes for each of its 2090 * 2089 slots) under a 1000 MiB limit. The
    # allocator reserves 64 MiB of address space for each thread's arena:
    # a budget of half the limit left no room for them, and a run that
    # fitted its budget then ran out of memory. Each observed edge is
    # present once and absent once, so that the propagation ends after one
    # sweep.
    edges = [("hub", f"n{i}") for i in range(2090)]
    observed = "\n".join(f'  observe edge R(P["{a}"], P["{b}"]) {mode}'
                         for a, b in edges for mode in ("present", "absent"))
    source = (MODEL + f"evidence E on M {{\n{observed}\n}}\n" +
              'flow F on M {\n  graph g = from_evidence E\n  graph h = g |> infer_beliefs\n  export h as "h"\n}\n')
    ends = run_limited(source, 1000 * MiB, threads=8)
    assert len(ends) == 8 and "ok" in ends
    for end in ends:
        assert end == "ok" or end.startswith(
            "ValueError: Validation error: infer_beliefs: the neighbour structure needs more than "), end
