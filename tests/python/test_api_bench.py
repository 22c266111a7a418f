"""Keeps bench/api_bench.py working: its generated program compiles, its
flows run, the counts it computes in Python agree with what the engine does,
and the whole script runs at a tiny size."""
import importlib.util
import pathlib

import pytest

import nivorel

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "bench" / "api_bench.py"


@pytest.fixture(scope="module")
def bench():
    spec = importlib.util.spec_from_file_location("api_bench", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def data(bench):
    return bench.Data(200, seed=3)


@pytest.fixture(scope="module")
def program(data):
    return nivorel.compile(data.source())


def changed_nodes(before, after, moment):
    old = {n.name: moment(n) for n in before.nodes("P")}
    return {int(n.name[1:]) for n in after.nodes("P") if moment(n) != old[n.name]}


def test_generator_is_deterministic_and_well_formed(bench, data):
    again = bench.Data(200, seed=3)
    assert again.source() == data.source()
    assert len(data.a_edges) == len(data.b_edges) == 400
    for edges in (data.a_edges, data.b_edges):
        assert all(s != d for s, d, _ in edges)
        assert len({(s, d) for s, d, _ in edges}) == len(edges)


def test_rule_targets_match_the_engine(data, program):
    base = nivorel.run_flow(program, "F_evidence").graphs["g"]
    lifted = nivorel.run_flow(program, "F_lift").graphs["g"]
    assert changed_nodes(base, lifted, lambda n: n.E("x")) == data.lift_targets()
    path = nivorel.run_flow(program, "F_path").graphs["g"]
    join, matches, targets = data.path_counts()
    assert join == 800 and 0 < matches < join
    # Every soft update raises the precision of its target, so exactly the
    # targets of the matches change variance.
    assert changed_nodes(base, path, lambda n: n.Var("x")) == targets
    half = nivorel.run_flow(program, "F_path_half").graphs["g"]
    _, half_matches, half_targets = data.path_counts(half=True)
    # The comparison alone keeps about half of the joined rows.
    assert join / 3 < half_matches < 2 * join / 3
    assert changed_nodes(base, half, lambda n: n.Var("x")) == half_targets


def test_peers_compute_the_same_matches(bench, data):
    ex, pa, out_b, frames = bench.peer_inputs(data)
    _, matches, targets = data.path_counts()
    acc, cnt = bench.loop_path(ex, pa, out_b)
    assert sum(cnt.values()) == matches and set(cnt) == targets
    assert set(bench.loop_lift(ex, pa)) == data.lift_targets()
    if frames is not None:
        grouped = bench.pandas_path(frames)
        assert grouped["count"].sum() == matches and set(grouped.index) == targets
        assert set(bench.pandas_lift(frames).index) == data.lift_targets()
        _, half_matches, half_targets = data.path_counts(half=True)
        grouped = bench.pandas_path(frames, half=True)
        assert grouped["count"].sum() == half_matches and set(grouped.index) == half_targets


def test_numpy_bp_peer_agrees_with_the_engine(bench, data, program):
    if bench.np is None:
        pytest.skip("numpy is not installed")
    ctx = nivorel.run_flow(program, "F_bp")
    alpha, beta, _, sweeps = bench.numpy_bp(bench.bp_columns(data))
    assert ctx.inference_diagnostics[0]["iterations_run"] == sweeps
    engine = {(e.src_name, e.dst_name): e.prob for e in ctx.graphs["g"].edges("A")}
    # EdgeView.prob reads the mean with both parameters floored at 0.01.
    for (s, d, _), a, b in zip(data.a_edges, alpha, beta):
        a, b = max(a, 0.01), max(b, 0.01)
        assert engine[(f"n{s}", f"n{d}")] == pytest.approx(a / (a + b), abs=1e-9)


def test_floor_does_the_rules_work(bench, data, program):
    """The plain C++ floor and the engine's repeated-rule flows end with the
    same beliefs: the floor times the same matches and updates."""
    binary, note = bench.floor_binary()
    if binary is None:
        pytest.skip(note)
    floor = bench.run_floor(binary, data, bench.RULE_PASSES, 1)
    for stage in bench.FLOOR_STAGES:
        graph = nivorel.run_flow(program, bench.PASSES_FLOW[stage]).graphs["g"]
        total = sum(n.E("x") for n in graph.nodes("P"))
        assert floor[stage][2] == pytest.approx(total, rel=1e-12, abs=1e-9), stage
    assert floor["lift"][1] == len([p for _, _, p in data.a_edges if p])
    assert floor["path"][1] > 0


def test_metric_rows_compute_their_pipelines(bench, data, program):
    """Each metric row's flow evaluates its pipeline METRIC_PASSES times to
    the value of the single-metric flow; the where holds where x was
    observed above 0 (the prior mean of x is 0)."""
    values = {}
    for stage in bench.METRICS:
        values[stage] = nivorel.run_flow(program, bench.FLOW_NAME[stage]).metrics["s"]
        passes = nivorel.run_flow(program, bench.PASSES_FLOW[stage]).metrics
        assert [passes[f"s{k}"] for k in range(bench.METRIC_PASSES)] == [values[stage]] * bench.METRIC_PASSES
    assert values["metric_count"] == len([k for k in data.kx if k > 0])
    graph = nivorel.run_flow(program, "F_evidence").graphs["g"]
    kept = [n for n in graph.nodes("P") if n.E("x") > 0]
    assert values["metric_avg"] == pytest.approx(sum(n.E("y") for n in kept) / len(kept), rel=1e-12)
    assert values["metric_fold"] == pytest.approx(values["metric"], rel=1e-9)


def test_runtime_evidence_builds_the_same_graph(data, program):
    from_program = nivorel.run_flow(program, "F_evidence").graphs["g"]
    at_runtime = nivorel.run_flow_with_evidence(program, "F_evidence_rt", data.runtime_evidence()).graphs["g"]
    key = lambda g: sorted((n.name, n.E("x"), n.E("y")) for n in g.nodes())
    assert key(at_runtime) == key(from_program)
    assert len(at_runtime.edges()) == len(from_program.edges()) == data.edges


def test_script_runs_every_stage(bench, capsys):
    assert bench.main(["--sizes", "100,200", "--repeat", "1"]) == 0
    out = capsys.readouterr().out
    for stage in bench.STAGES[:-1]:
        assert any(line.startswith(stage + " ") for line in out.splitlines()), stage
    assert "Error" not in out and "skipped" not in out
    assert "threads:" in out


def test_contention_helpers_stream_during_the_block_and_stop_after(bench):
    with bench.Contention(2, 4, []) as contention:
        assert len(contention.procs) == 2
        assert all(p.poll() is None for p in contention.procs)
        assert contention.describe().startswith("contended: 2 helpers")
    assert all(p.returncode is not None for p in contention.procs)
    with bench.Contention(0, 4, []) as quiet:
        assert quiet.procs == [] and quiet.describe().startswith("quiet")


def test_where_fns_peer_computes_the_rules_where_clause(bench, data, program):
    """The pandas+SciPy peer passes the edges the engine's where clause
    passes: checked with thresholds at which every conjunct binds (the
    bench's own clause holds nowhere), by the targets the rule nudges."""
    if bench.pd is None or bench.ndtri is None:
        pytest.skip("the where_fns peer needs pandas and scipy")
    base = nivorel.run_flow(program, "F_evidence").graphs["g"]
    inputs = bench.where_fns_inputs(base)
    assert not bench.pandas_where_fns(inputs).any()
    args = {"degree_over": 1, "quantile_p": 0.8, "credible_p": 0.6}
    source = data.source() + bench.where_fns_rule("binding", target=1000, **args) + (
        '\nflow F_binding on M {\n  graph g = from_evidence Obs\n  graph h = g |> apply_rule binding\n'
        '  export h as "g"\n}\n')
    nudged = nivorel.run_flow(nivorel.compile(source), "F_binding").graphs["g"]
    before, after = base.to_pandas()[0], nudged.to_pandas()[0]
    changed = set(after["id"][after["x_mean"].values != before["x_mean"].values].astype(int))
    keep = bench.pandas_where_fns(inputs, **args)
    _, a_edges, _, _ = inputs
    assert 0 < keep.sum() < len(keep) / 4
    assert set(a_edges["b"].values[keep]) == changed
    for conjunct in ({"degree_over": 1}, {"quantile_p": 0.8}, {"credible_p": 0.6}):
        loose = {"degree_over": -1, "quantile_p": 0.01, "credible_p": 0.0, **conjunct}
        assert bench.pandas_where_fns(inputs, **loose).sum() > keep.sum(), conjunct


def test_where_keep_peer_applies_the_rules_update(bench, data, program):
    """where_keep's conjuncts besides prob(e) > 0.5 hold on every row, and
    its pandas+SciPy peer gives the x the engine's nudges leave on every
    node they change (ids as the export gives them)."""
    if bench.pd is None or bench.ndtri is None:
        pytest.skip("the where_keep peer needs pandas and scipy")
    base = nivorel.run_flow(program, "F_evidence").graphs["g"]
    kept = nivorel.run_flow(program, "F_where_keep").graphs["g"]
    inputs = bench.where_fns_inputs(base)
    peer = bench.pandas_where_keep(inputs)
    _, a_edges, _, _ = inputs
    assert set(peer.index) == set(a_edges["b"].values[a_edges["p"].values > 0.5])
    assert len(peer) == len(data.lift_targets())
    assert bench.pandas_where_keep(inputs, degree_under=0).empty
    before, after = base.to_pandas()[0], kept.to_pandas()[0]
    changed = after["x_mean"].values != before["x_mean"].values
    assert set(after["id"][changed].astype(int)) == set(peer.index)
    x = dict(zip(after["id"].astype(int), after["x_mean"].values))
    for node, value in peer.items():
        assert x[node] == pytest.approx(value, abs=1e-12)
