"""Runs from several threads: the lock is released while the engine works,
an Evidence lent to a run refuses mutation, and results repeat exactly across
threads and processes."""
import os
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import nivorel
from programs import SOCIAL

HERE = os.path.dirname(os.path.abspath(__file__))


def big_evidence(people, name="big"):
    evidence = nivorel.Evidence(name, "Trust")
    for i in range(people):
        evidence.observe_edge("Person", f"p{i}", "Knows", "Person", f"p{(i * 7 + 1) % people}", i % 3 != 0)
        evidence.observe_numeric("Person", f"p{i}", "score", i % 5)
    return evidence


@pytest.fixture(scope="module")
def heavy():
    # Large enough that a run takes tens of milliseconds.
    return big_evidence(30000)


def digest(ctx):
    """Everything a Context shows, as plain values in a fixed order."""
    graphs = {}
    for alias in sorted(ctx.graphs):
        graph = ctx.get_graph(alias)
        graphs[alias] = (
            [(n.id, n.label, n.name, [(a, n.E(a), n.Var(a)) for a in ("score", "age", "size") if n.has_attr(a)])
             for n in graph.nodes()],
            [(repr(e), e.prob, e.forced_state) for e in graph.edges()],
            [(g.source_node, g.categories, g.probabilities, g.entropy, g.winner()) for g in graph.competing_groups()],
        )
    return repr((sorted(ctx.metrics.items()), ctx.inference_diagnostics, graphs))


@pytest.fixture(scope="module")
def big_program():
    # Program evidence large enough that running Work takes tens of
    # milliseconds.
    lines = [f'  observe edge Knows(Person("p{i}"), Person("p{(i * 7 + 1) % 6000}")) present'
             for i in range(20000)]
    return nivorel.compile(SOCIAL + "evidence Big on Trust {\n" + "\n".join(lines) + "\n}\n" + """
flow Work on Trust {
  graph g = from_evidence Big
  graph h = g |> infer_beliefs |> infer_beliefs
  metric n on h = nodes(Person) |> count()
  export_metric n as "n"
}
""")


@pytest.mark.parametrize("run", [
    lambda big, program, heavy: nivorel.run_flow(big, "Work"),
    lambda big, program, heavy: nivorel.run_flow_with_context(big, "Work", nivorel.run_flow(big, "Nothing")),
    lambda big, program, heavy: nivorel.run_flow_with_evidence(program, "Main", heavy),
], ids=["run_flow", "run_flow_with_context", "run_flow_with_evidence"])
def test_runs_release_the_lock(big_program, program, heavy, run):
    # A spinning thread notes the time as it goes. A call that kept the
    # lock would leave no note in the first half of its duration (after the
    # call the lock may pass to the spinner before the end is measured, so
    # only the first half tells).
    notes = []
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            notes.append(time.perf_counter())
    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        time.sleep(0.01)
        started = time.perf_counter()
        run(big_program, program, heavy)
        elapsed = time.perf_counter() - started
    finally:
        stop.set()
        spinner.join()
    assert elapsed > 0.02
    during = [t for t in notes if started < t < started + elapsed / 2]
    assert len(during) > 100, (len(during), elapsed)


def test_threads_run_flows_on_one_program_at_once(program):
    evidence = big_evidence(2000)
    expected = {
        "plain": digest(nivorel.run_flow(program, "Main")),
        "evidence": digest(nivorel.run_flow_with_evidence(program, "Main", evidence)),
    }
    prior = nivorel.run_flow(program, "Main")
    expected["chained"] = digest(nivorel.run_flow_with_context(program, "Next", prior))
    barrier = threading.Barrier(6)

    def work(kind):
        barrier.wait()
        if kind == "plain":
            return kind, digest(nivorel.run_flow(program, "Main"))
        if kind == "evidence":
            return kind, digest(nivorel.run_flow_with_evidence(program, "Main", evidence))
        return kind, digest(nivorel.run_flow_with_context(program, "Next", prior))
    with ThreadPoolExecutor(6) as pool:
        results = list(pool.map(work, ["plain", "evidence", "chained"] * 2))
    for kind, result in results:
        assert result == expected[kind], kind


def refusal_during_run(program, mutate, attempts=5):
    """Runs a flow with a large Evidence in a thread and tries `mutate` on
    the Evidence from this thread until it is refused or the run ends. A
    mutation may land before the run has taken the object (then the run may
    end too soon): the experiment is repeated with fresh evidence."""
    for _ in range(attempts):
        evidence = big_evidence(20000)
        outcome = {}

        def run():
            outcome["ctx"] = nivorel.run_flow_with_evidence(program, "Main", evidence)
        worker = threading.Thread(target=run)
        worker.start()
        refused = None
        while worker.is_alive() and refused is None:
            try:
                mutate(evidence)
            except RuntimeError as error:
                refused = error
                # Reads share the object and still work meanwhile.
                assert (evidence.name, evidence.model) == ("big", "Trust")
            time.sleep(0)
        worker.join()
        assert outcome["ctx"] is not None
        if refused is not None:
            # Once the run has returned, the object records again.
            mutate(evidence)
            return str(refused)
    pytest.fail("every run finished before a mutation was tried")


@pytest.mark.parametrize("mutate", [
    lambda e: e.observe_edge("Person", "a", "Knows", "Person", "b", True),
    lambda e: e.observe_edge_chosen("Person", "a", "Joins", "Team", "t"),
    lambda e: e.observe_edge_unchosen("Person", "a", "Joins", "Team", "t"),
    lambda e: e.observe_edge_forced_choice("Person", "a", "Joins", "Team", "t"),
    lambda e: e.observe_numeric("Person", "a", "score", 1.0),
    lambda e: e.clear(),
])
def test_evidence_lent_to_a_run_refuses_mutation(program, mutate):
    assert refusal_during_run(program, mutate) == "Already borrowed"


def test_two_runs_share_one_evidence(program):
    evidence = big_evidence(5000)
    expected = digest(nivorel.run_flow_with_evidence(program, "Main", evidence))
    barrier = threading.Barrier(2)

    def work(_):
        barrier.wait()
        return digest(nivorel.run_flow_with_evidence(program, "Main", evidence))
    with ThreadPoolExecutor(2) as pool:
        assert list(pool.map(work, range(2))) == [expected, expected]


CHILD = """
import sys
sys.path[:0] = {paths!r}
import nivorel
from programs import SOCIAL
from test_threads import big_evidence, digest
program = nivorel.compile(SOCIAL)
ctx = nivorel.run_flow_with_evidence(program, "Main", big_evidence(300))
sys.stdout.write(digest(ctx) + "\\n" + digest(nivorel.run_flow_with_context(program, "Next", ctx)))
"""


def test_results_repeat_across_threads_and_processes(program):
    def once(_):
        ctx = nivorel.run_flow_with_evidence(program, "Main", big_evidence(300))
        return digest(ctx) + "\n" + digest(nivorel.run_flow_with_context(program, "Next", ctx))
    with ThreadPoolExecutor(4) as pool:
        in_threads = list(pool.map(once, range(16)))
    paths = [HERE] + [p for p in sys.path if p]
    code = CHILD.format(paths=paths)
    in_processes = [subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
                    for _ in range(4)]
    assert len(set(in_threads + in_processes)) == 1


# Daemon threads inside runs when the program ends: each thread loops over
# one of the calls that release the lock, and the main thread returns after a
# moment, while they are inside the engine.
EXITING = """
import sys, threading, time
sys.path[:0] = {paths!r}
import nivorel
from programs import SOCIAL
from test_threads import big_evidence

program = nivorel.compile(SOCIAL)
evidence = big_evidence(3000)
calls = [
    lambda: nivorel.compile(SOCIAL),
    lambda: nivorel.run_flow(program, "Main"),
    lambda: nivorel.run_flow_with_evidence(program, "Main", evidence),
    lambda: nivorel.run_flow_with_evidence(program, "Main", evidence),
]

def loop(call):
    while True:
        call()

for call in calls:
    threading.Thread(target=loop, args=(call,), daemon=True).start()
time.sleep(0.2)
print("leaving")
"""


def test_exit_with_daemon_threads_inside_runs_is_clean():
    code = EXITING.format(paths=[HERE] + [p for p in sys.path if p])
    for _ in range(4):  # 20 exits, five at a time
        children = [subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True) for _ in range(5)]
        for child in children:
            out, err = child.communicate(timeout=120)
            assert (child.returncode, out, err) == (0, "leaving\n", "")
