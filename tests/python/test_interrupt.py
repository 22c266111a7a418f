"""Runs that Ctrl-C stops: a run called from the main thread lets Python's
signal handlers run while the engine works; when one raises, the run ends
with that exception instead of a result, and the interpreter goes on as
before."""
import inspect
import queue
import signal
import subprocess
import sys
import threading
import time

import pytest

import nivorel

MODEL = """
schema S { node P { x: Real } edge R { } }
belief_model M on S {
  node P { x ~ Gaussian(prior_mean = 0, prior_precision = 1) }
  edge R { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}
"""


def evidence(edges):
    observed = "\n".join(f'  observe edge R(P["{a}"], P["{b}"]) present' for a, b in edges)
    return f"evidence E on M {{\n{observed}\n}}\n"


def flow(steps):
    return f'flow F on M {{\n  graph g = from_evidence E\n  graph h = g |> {steps}\n  export h as "h"\n}}\n'


def chain(n):
    return [(f"n{i}", f"n{i + 1}") for i in range(n)]


def hub(n):
    return [("hub", f"n{i}") for i in range(n)]


def nested_exists(levels):
    where = f"prob(e{levels}) > 2"
    for k in range(levels, 0, -1):
        where = f"exists (a{k}:P)-[e{k}:R]->(b{k}:P) where {where}"
    return f"rule deep on M {{ (a0:P)-[e0:R]->(b0:P) where {where} => {{ b0.x ~= 1 (precision = 1) }} }}\n"


FOUR_PATTERNS = """
rule four on M {
  pattern (a0:P)-[e0:R]->(b0:P), (a1:P)-[e1:R]->(b1:P), (a2:P)-[e2:R]->(b2:P), (a3:P)-[e3:R]->(b3:P)
  where prob(e0) + prob(e1) + prob(e2) > prob(e3) + 5
  action { b0.x ~= 1 (precision = 1) }
}
"""

# Each runs for many seconds uninterrupted (10 s and more in a release build).
LONG = {
    "belief propagation on a hub": MODEL + evidence(hub(2000)) + flow("infer_beliefs"),
    "six nested exists": MODEL + evidence(chain(20)) + nested_exists(6) + flow("apply_rule deep"),
    "join of four patterns": MODEL + evidence(chain(200)) + FOUR_PATTERNS + flow("apply_rule four"),
}

SMALL = MODEL + evidence(hub(4) + chain(3)) + nested_exists(2) + flow("apply_rule deep |> infer_beliefs")


def digest(ctx):
    graph = ctx.get_graph("h")
    return [(e.src, e.dst, e.prob) for e in graph.edges()], [(n.label, n.E("x")) for n in graph.nodes()]


def child_script(long_source):
    return "\n".join([
        "import sys",
        "import nivorel",
        f"LONG = {long_source!r}",
        f"SMALL = {SMALL!r}",
        inspect.getsource(digest),
        "long_program = nivorel.compile(LONG)",
        "small = nivorel.compile(SMALL)",
        'before = digest(nivorel.run_flow(small, "F"))',
        'print("running", flush=True)',
        "try:",
        '    nivorel.run_flow(long_program, "F")',
        "except KeyboardInterrupt:",
        '    print("interrupted", flush=True)',
        "else:",
        '    print("finished", flush=True)',
        'after = digest(nivorel.run_flow(small, "F"))',
        'print("same" if after == before else "different", flush=True)',
    ])


def lines_of(proc):
    """A queue of (line, time read) from the process's output."""
    lines = queue.Queue()

    def read():
        for line in proc.stdout:
            lines.put((line.strip(), time.monotonic()))
        lines.put((None, time.monotonic()))

    threading.Thread(target=read, daemon=True).start()
    return lines


@pytest.mark.parametrize("kind", sorted(LONG))
def test_ctrl_c_stops_a_long_run_within_a_second(kind):
    proc = subprocess.Popen([sys.executable, "-c", child_script(LONG[kind])],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        lines = lines_of(proc)
        # Starting (and compiling) may be slow on a loaded machine.
        assert lines.get(timeout=120)[0] == "running"
        time.sleep(0.5)  # well inside the run
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        line, at = lines.get(timeout=60)
        assert line == "interrupted", proc.stderr.read() if line is None else line
        assert at - sent < 1.0
        # The interpreter goes on: the next run gives the same result as before.
        assert lines.get(timeout=60)[0] == "same"
        assert proc.wait(timeout=60) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def send_after(delay, signum):
    """Sends `signum` to the main thread after `delay` seconds."""
    main = threading.main_thread().ident
    timer = threading.Timer(delay, signal.pthread_kill, (main, signum))
    timer.start()
    return timer


@pytest.fixture
def usr1_handler():
    saved = signal.getsignal(signal.SIGUSR1)
    yield lambda handler: signal.signal(signal.SIGUSR1, handler)
    signal.signal(signal.SIGUSR1, saved)


def test_a_handler_that_raises_ends_the_run_with_its_exception(usr1_handler):
    def stop(signum, frame):
        raise ValueError("stopped by the handler")

    usr1_handler(stop)
    program = nivorel.compile(LONG["six nested exists"])
    timer = send_after(0.3, signal.SIGUSR1)
    started = time.monotonic()
    with pytest.raises(ValueError, match="^stopped by the handler$"):
        nivorel.run_flow(program, "F")
    timer.join()
    assert time.monotonic() - started < 5


def test_a_handler_that_returns_lets_the_run_finish(usr1_handler):
    program = nivorel.compile(MODEL + evidence(hub(500)) + flow("infer_beliefs"))
    expected = digest(nivorel.run_flow(program, "F"))
    ran = []
    usr1_handler(lambda signum, frame: ran.append(time.monotonic()))
    timer = send_after(0.1, signal.SIGUSR1)
    ctx = nivorel.run_flow(program, "F")
    finished = time.monotonic()
    timer.join()
    assert digest(ctx) == expected
    # The handler ran while the engine worked, well before the run ended.
    assert len(ran) == 1 and finished - ran[0] > 0.1


# Phases whose work grows with the input but not with the program: merging
# many runtime observations into a graph, and storing, ordering and freeing
# millions of matches. The child times one uninterrupted run, then sends
# SIGINT to itself early in a second one, which must end with
# KeyboardInterrupt long before the first one ended: within a quarter of
# its time, plus the 100 ms between two of the engine's looks at pending
# signals (a run of half a second cannot stop sooner than that, however
# often it polls).
PHASES = {
    "merging runtime evidence": (
        MODEL + "evidence E on M { }\n" + flow("apply_rule noop"),
        "rule noop on M { (a:P)-[e:R]->(b:P) where prob(e) > 2 => { b.x ~= 1 (precision = 1) } }\n",
        3_500_000),
    "storing and ordering a large match set": (
        MODEL + evidence(chain(46)), FOUR_PATTERNS.replace(
            "where prob(e0) + prob(e1) + prob(e2) > prob(e3) + 5", "") + flow("apply_rule four"), 0),
}

PHASE_CHILD = """
import signal, threading, time
import nivorel

program = nivorel.compile({source!r})
evidence = nivorel.Evidence("runtime", "M")
for i in range({observations}):
    evidence.observe_edge("P", f"n{{i % 400000}}", "R", "P", f"n{{(i * 7919 + 1) % 400000}}", i % 3 != 0)

def run():
    nivorel.run_flow_with_evidence(program, "F", evidence)

started = time.monotonic()
run()
whole = time.monotonic() - started
SIGNAL_PERIOD = 0.1
main = threading.main_thread().ident
timer = threading.Timer(whole / 20, signal.pthread_kill, (main, signal.SIGINT))
started = time.monotonic()
timer.start()
try:
    run()
    print("finished")
except KeyboardInterrupt:
    print("interrupted", "early" if time.monotonic() - started < whole / 4 + SIGNAL_PERIOD else "late")
timer.join()
"""


@pytest.mark.parametrize("phase", sorted(PHASES))
def test_ctrl_c_stops_merging_and_ordering_early(phase):
    program, rules, observations = PHASES[phase]
    code = PHASE_CHILD.format(source=program + rules, observations=observations)
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert (child.returncode, child.stdout, child.stderr) == (0, "interrupted early\n", "")


# A stopped run leaves its memory to a thread of the module that frees it;
# the thread ends once it has freed everything, so a fork after that finds
# the process single-threaded and Python warns of nothing. (With warnings
# as errors CPython drops the warning it raises at a fork, the child being
# made already: the child records them instead.)
FORK_CHILD = """
import os, signal, threading, time, warnings
import nivorel

program = nivorel.compile({source!r})
timer = threading.Timer(0.5, signal.pthread_kill, (threading.main_thread().ident, signal.SIGINT))
timer.start()
try:
    nivorel.run_flow(program, "F")
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
timer.join()


def threads():
    return len(os.listdir("/proc/self/task"))


# Nothing says when the freeing is done: wait for the threads to go.
deadline = time.monotonic() + 60
while threads() > 1 and time.monotonic() < deadline:
    time.sleep(0.01)
print("threads", threads())
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    pid = os.fork()
    if pid == 0:
        os._exit(0)
print("child", os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
print("warnings", [str(w.message) for w in caught])
"""


def test_a_fork_after_a_stopped_run_is_not_warned_of():
    code = FORK_CHILD.format(source=LONG["belief propagation on a hub"])
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert (child.returncode, child.stderr) == (0, "")
    assert child.stdout.splitlines() == ["interrupted", "threads 1", "child 0", "warnings []"]


# Python code may run while a run reads an `Evidence` it was given: here a
# signal handler, run by the engine's look at pending signals, runs a flow
# with the same object during the object's first run. Both runs read the
# same observations and build the same graph; neither waits for the other.
# (Long UUID-like labels, one distinct label per observation or so, keep
# the first run busy well past its first look at signals.) In a child with
# a time limit, as a hang never ends.
REENTRY_CHILD = """
import signal, threading
import nivorel

program = nivorel.compile({source!r})
evidence = nivorel.Evidence("runtime", "M")
N = {observations}
for i in range(N):
    evidence.observe_edge("P", f"4f1c2b7a-0000-4000-8000-{{i:012d}}", "R",
                          "P", f"4f1c2b7a-0000-4000-8000-{{(i * 7919 + 1) % N:012d}}", i % 3 != 0)

def digest(ctx):
    graph = ctx.graphs["h"]
    return len(graph.nodes()), len(graph.edges()), sum(e.prob for e in graph.edges())

running = False
handled = []

def handler(signum, frame):
    handled.append((running, digest(nivorel.run_flow_with_evidence(program, "F", evidence))))

signal.signal(signal.SIGUSR1, handler)
timer = threading.Timer(0.01, signal.pthread_kill, (threading.main_thread().ident, signal.SIGUSR1))
running = True
timer.start()
ctx = nivorel.run_flow_with_evidence(program, "F", evidence)
running = False
timer.join()
print(handled == [(True, digest(ctx))], len(handled))
"""


def test_a_signal_handler_runs_a_flow_on_the_evidence_of_the_run_it_interrupts():
    source = MODEL + 'evidence E on M { }\nflow F on M {\n  graph h = from_evidence E\n  export h as "h"\n}\n'
    code = REENTRY_CHILD.format(source=source, observations=700_000)
    try:
        child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                               timeout=300)
    except subprocess.TimeoutExpired:
        pytest.fail("the run and the handler's run waited for each other")
    assert (child.returncode, child.stdout, child.stderr) == (0, "True 1\n", "")
