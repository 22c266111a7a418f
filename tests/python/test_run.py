"""The run functions: arguments, errors, chaining through a Context and
runtime evidence reaching exactly the graphs on its model."""
import pytest

import nivorel


@pytest.fixture(scope="module")
def main(program):
    return nivorel.run_flow(program, "Main")


def person_scores(graph):
    return {node.name: node.E("score") for node in graph.nodes("Person")}


def test_run_flow_returns_exported_graphs_and_metrics(main):
    assert sorted(main.graphs) == ["out", "raw"]
    # Computed metrics with the export aliases laid over them: "n" is an
    # alias of "total", "people" of "n".
    assert main.metrics == {"n": 2.75, "total": 2.75, "people": 3.0}


def test_arguments_by_keyword(program, main):
    ctx = nivorel.run_flow(program=program, flow_name="Main")
    assert ctx.metrics == main.metrics
    chained = nivorel.run_flow_with_context(ctx=main, flow_name="Next", program=program)
    assert chained.get_metric("m") == 4.0
    evidence = nivorel.Evidence("r", "Trust")
    ctx = nivorel.run_flow_with_evidence(evidence=evidence, program=program, flow_name="Main", ctx=None)
    assert ctx.metrics == main.metrics


@pytest.mark.parametrize("call, message", [
    (lambda p, c, e: nivorel.run_flow(c, "Main"),
     "run_flow() argument 'program' must be Program, not Context"),
    (lambda p, c, e: nivorel.run_flow(p, 1),
     "run_flow() argument 'flow_name' must be str, not int"),
    (lambda p, c, e: nivorel.run_flow(p),
     "run_flow() missing 1 required argument: 'flow_name'"),
    (lambda p, c, e: nivorel.run_flow(p, "Main", c),
     "run_flow() takes 2 positional arguments but 3 were given"),
    (lambda p, c, e: nivorel.run_flow(p, "Main", flow="x"),
     "run_flow() got an unexpected keyword argument 'flow'"),
    (lambda p, c, e: nivorel.run_flow_with_context(p, "Next", None),
     "run_flow_with_context() argument 'ctx' must be Context, not NoneType"),
    (lambda p, c, e: nivorel.run_flow_with_context(p, "Next", p),
     "run_flow_with_context() argument 'ctx' must be Context, not Program"),
    (lambda p, c, e: nivorel.run_flow_with_context(e, "Next", c),
     "run_flow_with_context() argument 'program' must be Program, not Evidence"),
    (lambda p, c, e: nivorel.run_flow_with_evidence(p, "Main", c),
     "run_flow_with_evidence() argument 'evidence' must be Evidence, not Context"),
    (lambda p, c, e: nivorel.run_flow_with_evidence(p, "Main", e, e),
     "run_flow_with_evidence() argument 'ctx' must be Context, not Evidence"),
    (lambda p, c, e: nivorel.run_flow_with_evidence(p, "Main"),
     "run_flow_with_evidence() missing 1 required argument: 'evidence'"),
    (lambda p, c, e: nivorel.run_flow_with_evidence(p, b"Main", e),
     "run_flow_with_evidence() argument 'flow_name' must be str, not bytes"),
])
def test_type_errors_name_the_parameter(program, main, call, message):
    with pytest.raises(TypeError) as error:
        call(program, main, nivorel.Evidence("r", "Trust"))
    assert str(error.value) == message


@pytest.mark.parametrize("flow, kind, message", [
    ("Nope", RuntimeError, "Internal error: unknown flow 'Nope'"),
    ("Forever", RuntimeError,
     "Execution error: Fixpoint rule 'grow' did not converge after 1000 iterations"),
    ("Next", RuntimeError,
     "Internal error: graph 'out' not found in prior flow exports or snapshots"),
])
def test_engine_errors_map_to_exceptions(program, flow, kind, message):
    for run in (lambda: nivorel.run_flow(program, flow),
                lambda: nivorel.run_flow_with_evidence(program, flow, nivorel.Evidence("r", "Trust"))):
        with pytest.raises(kind) as error:
            run()
        assert type(error.value) is kind
        assert str(error.value) == message


def test_empty_flow_gives_an_empty_context(program):
    ctx = nivorel.run_flow(program, "Nothing")
    assert repr(ctx) == "Context(graphs=0, metrics=0, inference_diagnostics=0)"
    assert ctx.graphs == {} and ctx.metrics == {} and ctx.inference_diagnostics == []
    assert ctx.get_graph("out") is None


def test_chaining_reads_graphs_and_metrics_of_the_prior(program, main):
    chained = nivorel.run_flow_with_context(program, "Next", main)
    # from_graph serves the prior's exported graph unchanged.
    again = chained.get_graph("again")
    assert person_scores(again) == person_scores(main.get_graph("out"))
    assert [e.prob for e in again.edges()] == [e.prob for e in main.get_graph("out").edges()]
    # The imported "people" (3) plus one, exported back under "people"; the
    # prior's other metrics are carried forward.
    assert chained.metrics == {"m": 4.0, "people": 4.0, "n": 2.75, "total": 2.75}
    # Only the prior's exports serve from_graph: "out" is not among the
    # chained run's graphs. The prior itself is unchanged.
    with pytest.raises(RuntimeError, match="graph 'out' not found"):
        nivorel.run_flow_with_context(program, "Next", chained)
    assert main.metrics == {"n": 2.75, "total": 2.75, "people": 3.0}


def test_context_without_graphs_or_metrics_behaves_as_no_prior(program):
    empty = nivorel.run_flow(program, "Nothing")
    alone = nivorel.run_flow(program, "Main")
    with_empty = nivorel.run_flow_with_context(program, "Main", empty)
    assert with_empty.metrics == alone.metrics
    assert person_scores(with_empty.get_graph("out")) == person_scores(alone.get_graph("out"))


def test_chaining_with_runtime_evidence(program, main):
    evidence = nivorel.Evidence("r", "Trust")
    chained = nivorel.run_flow_with_evidence(program, "Next", evidence, main)
    assert chained.get_metric("people") == 4.0
    with pytest.raises(RuntimeError, match="not found in prior"):
        nivorel.run_flow_with_evidence(program, "Next", evidence)
    with pytest.raises(RuntimeError, match="not found in prior"):
        nivorel.run_flow_with_evidence(program, "Next", evidence, None)


# Mixed builds a and b from evidence on Trust and c from evidence on Doubt.
@pytest.mark.parametrize("model, reached", [
    ("Trust", {"a", "b"}),
    ("Doubt", {"c"}),
    ("Unused", set()),
])
def test_runtime_evidence_reaches_exactly_the_graphs_on_its_model(program, model, reached):
    baseline = nivorel.run_flow(program, "Mixed")
    evidence = nivorel.Evidence("whatever", model)
    evidence.observe_numeric("Person", "zed", "score", 9)
    ctx = nivorel.run_flow_with_evidence(program, "Mixed", evidence)
    for alias in ("a", "b", "c"):
        before = person_scores(baseline.get_graph(alias))
        after = person_scores(ctx.get_graph(alias))
        if alias in reached:
            # Added after the program's own observations, on the block's model.
            assert {k: v for k, v in after.items() if k != "zed"} == before
            assert "zed" in after
        else:
            assert after == before


def test_runtime_observations_come_after_the_programs(program):
    # Seen observes ann's score 1.5 (prior 0, precision 1); a runtime
    # observation of 3.5 follows it: precision 3, mean (0 + 1.5 + 3.5) / 3.
    evidence = nivorel.Evidence("r", "Trust")
    evidence.observe_numeric("Person", "ann", "score", 3.5)
    raw = nivorel.run_flow_with_evidence(program, "Main", evidence).get_graph("raw")
    ann = raw.nodes("Person")[0]
    assert ann.name == "ann"
    assert ann.E("score") == pytest.approx(5.0 / 3.0)
    assert ann.Var("score") == pytest.approx(1.0 / 3.0)


def test_runtime_edge_observations_by_mode(program):
    evidence = nivorel.Evidence("r", "Trust")
    evidence.observe_edge("Person", "cy", "Knows", "Person", "ann", True)
    evidence.observe_edge("Person", "cy", "Knows", "Person", "bob", False)
    evidence.observe_edge_forced_choice("Person", "bob", "Joins", "Team", "blue")
    raw = nivorel.run_flow_with_evidence(program, "Main", evidence).get_graph("raw")
    names = {node.id: node.name for node in raw.nodes()}
    probs = {(names[e.src], names[e.dst]): e.prob for e in raw.edges("Knows")}
    assert probs[("cy", "ann")] == pytest.approx(2 / 3)
    assert probs[("cy", "bob")] == pytest.approx(1 / 3)
    bob_group = [g for g in raw.competing_groups() if names[g.source_node] == "bob"][0]
    assert names[bob_group.winner()] == "blue"


def test_errors_of_merged_evidence_name_the_merged_block(program):
    evidence = nivorel.Evidence("r", "Trust")
    evidence.observe_edge_chosen("Person", "ann", "Knows", "Person", "bob")
    with pytest.raises(ValueError) as error:
        nivorel.run_flow_with_evidence(program, "Main", evidence)
    assert str(error.value).startswith("Validation error: ")
    evidence.clear()
    evidence.observe_numeric("Person", "zed", "nope", 1)
    with pytest.raises(ValueError, match="^Validation error: Attribute 'nope' not declared"):
        nivorel.run_flow_with_evidence(program, "Main", evidence)
    # After clear() the object records nothing: the run is as without it.
    evidence.clear()
    ctx = nivorel.run_flow_with_evidence(program, "Main", evidence)
    assert person_scores(ctx.get_graph("raw")) == person_scores(nivorel.run_flow(program, "Main").get_graph("raw"))


def test_observations_recorded_after_a_run_reach_only_later_runs(program):
    evidence = nivorel.Evidence("r", "Trust")
    first = nivorel.run_flow_with_evidence(program, "Mixed", evidence)
    evidence.observe_numeric("Person", "zed", "score", 1)
    second = nivorel.run_flow_with_evidence(program, "Mixed", evidence)
    assert "zed" not in person_scores(first.get_graph("a"))
    assert "zed" in person_scores(second.get_graph("a"))
