"""Context accessors and the graph views: what they return, that they return
the same objects, and that views outlive the objects they came from."""
import gc
import math

import pytest

import nivorel


@pytest.fixture(scope="module")
def ctx(program):
    return nivorel.run_flow(program, "Main")


@pytest.fixture(scope="module")
def out(ctx):
    return ctx.get_graph("out")


def test_context_hands_out_the_same_graph_objects(ctx):
    first, second = ctx.graphs, ctx.graphs
    assert first is not second
    for alias in ("out", "raw"):
        assert first[alias] is second[alias] is ctx.get_graph(alias)
    assert ctx.metrics is not ctx.metrics


@pytest.mark.parametrize("method, name, expected", [
    ("get_metric", "people", 3.0),
    ("get_metric", "absent", None),
    ("get_metric", "", None),
    ("get_graph", "absent", None),
    ("get_graph", "OUT", None),
])
def test_context_lookups(ctx, method, name, expected):
    assert getattr(ctx, method)(name) == expected
    assert getattr(ctx, method)(name=name) == expected


@pytest.mark.parametrize("method", ["get_metric", "get_graph"])
@pytest.mark.parametrize("bad", [1, None, b"people"])
def test_context_lookups_refuse_non_str(ctx, method, bad):
    with pytest.raises(TypeError, match=f"^Context.{method}\\(\\) argument 'name' must be str"):
        getattr(ctx, method)(bad)


def test_inference_diagnostics(ctx):
    diagnostics = ctx.inference_diagnostics
    assert diagnostics is not ctx.inference_diagnostics
    assert [d["transform"] for d in diagnostics] == ["infer_beliefs#1", "infer_beliefs#3"]
    for d in diagnostics:
        assert list(d) == ["flow", "graph", "transform", "algorithm", "iterations_run",
                           "max_iterations", "converged", "final_max_message_delta",
                           "variable_count", "connected_variable_count"]
        assert (d["flow"], d["graph"], d["algorithm"]) == ("Main", "h", "loopy_sum_product")
        assert d["max_iterations"] == 32
        assert type(d["converged"]) is bool
        assert type(d["final_max_message_delta"]) is float
        for key in ("iterations_run", "max_iterations", "variable_count", "connected_variable_count"):
            assert type(d[key]) is int and d[key] >= 0


@pytest.mark.parametrize("label, names", [
    (None, ["ann", "bob", "cy", "blue", "red"]),
    ("Person", ["ann", "bob", "cy"]),
    ("Team", ["blue", "red"]),
    ("person", []),
    ("", []),
])
def test_nodes_filter_by_label(out, label, names):
    assert [n.name for n in out.nodes(label)] == names
    assert [n.name for n in out.nodes(label=label)] == names
    if label is None:
        assert [n.name for n in out.nodes()] == names
        assert [n.id for n in out.nodes()] == ["0", "1", "2", "3", "4"]


@pytest.mark.parametrize("edge_type, count", [(None, 6), ("Knows", 2), ("Joins", 4), ("knows", 0)])
def test_edges_filter_by_type(out, edge_type, count):
    edges = out.edges(edge_type)
    assert len(edges) == count
    assert all(edge_type is None or e.type == edge_type for e in edges)


@pytest.mark.parametrize("method, parameter", [
    ("nodes", "label"), ("edges", "edge_type"), ("competing_groups", "edge_type")])
def test_filters_refuse_non_str(out, method, parameter):
    with pytest.raises(TypeError, match=f"argument '{parameter}' must be str, not int"):
        getattr(out, method)(3)


def test_node_queries(out):
    ann, bob, cy, blue, red = out.nodes()
    assert (ann.id, ann.label, ann.name) == ("0", "Person", "ann")
    assert ann.E("score") == pytest.approx(0.75)
    assert ann.Var("score") == pytest.approx(0.5)
    # lift moved bob's score towards 3 with precision 2.
    assert bob.E("score") == pytest.approx(2.0)
    assert bob.Var(attr="score") == pytest.approx(1 / 3)
    assert blue.E("size") == 10.0 and blue.Var("size") == 0.25
    assert (blue.has_attr("size"), blue.has_attr("score"), ann.has_attr("size")) == (True, False, False)


@pytest.mark.parametrize("method", ["E", "Var"])
def test_missing_attribute_is_a_runtime_error(out, method):
    team = out.nodes("Team")[0]
    with pytest.raises(RuntimeError) as error:
        getattr(team, method)("score")
    assert str(error.value) == "missing attr 'score'"
    with pytest.raises(TypeError, match="argument 'attr' must be str"):
        getattr(team, method)(None)


def test_edge_queries(out):
    knows, dropped, *joins = out.edges()
    assert (knows.src, knows.dst, knows.src_name, knows.dst_name, knows.type) == ("0", "1", "ann", "bob", "Knows")
    assert knows.prob == pytest.approx(2 / 3)
    assert knows.forced_state is None
    # drop deleted bob->cy with high confidence: beta grew by 1e9.
    assert dropped.forced_state == "absent"
    assert dropped.prob < 1e-8
    assert (knows.is_independent(), knows.is_competing()) == (True, False)
    for edge in joins:
        assert (edge.is_independent(), edge.is_competing()) == (False, True)
        assert edge.forced_state is None


def test_competing_groups(out):
    ann_group, bob_group = out.competing_groups()
    assert (ann_group.source_node, ann_group.edge_type) == ("0", "Joins")
    # Categories in the group's order (blue is node 3, red node 4).
    assert ann_group.categories == ["3", "4"]
    assert ann_group.probabilities == pytest.approx([0.25, 0.75])
    assert ann_group.prob_vector() == ann_group.probabilities
    assert ann_group.prob_vector() is not ann_group.prob_vector()
    assert ann_group.entropy == pytest.approx(-(0.75 * math.log(0.75) + 0.25 * math.log(0.25)))
    assert ann_group.winner() == "4"
    assert ann_group.winner(0.6) is None
    assert ann_group.winner(epsilon=None) == "4"
    # Bob's two categories tie: no winner within epsilon; with epsilon 0
    # the later category wins.
    assert bob_group.probabilities == [0.5, 0.5]
    assert bob_group.winner() is None
    assert bob_group.winner(0.0) == bob_group.categories[-1]
    assert len(out.competing_groups("Joins")) == len(out.competing_groups(None)) == 2
    assert out.competing_groups("Knows") == []
    with pytest.raises(TypeError, match="argument 'epsilon' must be float, not str"):
        ann_group.winner("0.1")


def test_views_are_new_objects_on_every_call(out):
    assert out.nodes()[0] is not out.nodes()[0]
    assert out.edges()[0] is not out.edges()[0]


def test_views_outlive_their_graph_and_context(program):
    ctx = nivorel.run_flow(program, "Main")
    node = ctx.get_graph("out").nodes()[1]
    edge = ctx.get_graph("out").edges()[0]
    group = ctx.get_graph("out").competing_groups()[0]
    graph = ctx.get_graph("raw")
    del ctx
    gc.collect()
    assert node.E("score") == pytest.approx(2.0) and node.name == "bob"
    assert edge.prob == pytest.approx(2 / 3) and edge.dst_name == "bob"
    assert group.winner() == "4"
    assert len(graph.nodes()) == 5
