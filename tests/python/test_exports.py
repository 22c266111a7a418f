"""Exports to pandas and networkx: columns, keys, thresholds, the exact calls
made into the packages, and the messages when a package is missing."""
import math
import sys
import tracemalloc
import types

import pytest

import nivorel

pd = pytest.importorskip("pandas")
nx = pytest.importorskip("networkx")


@pytest.fixture(scope="module")
def out(program):
    return nivorel.run_flow(program, "Main").get_graph("out")


def test_pandas_frames(out):
    nodes, edges = out.to_pandas()
    assert list(nodes.columns) == ["id", "label", "age_mean", "age_var", "score_mean", "score_var",
                                   "size_mean", "size_var"]
    assert list(nodes["id"]) == ["0", "1", "2", "3", "4"]
    assert list(nodes["label"]) == ["Person"] * 3 + ["Team"] * 2
    assert list(nodes["score_mean"][:3]) == pytest.approx([0.75, 2.0, 0.0])
    assert list(nodes["score_var"][:3]) == pytest.approx([0.5, 1 / 3, 1.0])
    # Precision 4 gives variance 0.25; absent beliefs are missing values.
    assert list(nodes["size_var"][3:]) == [0.25, 0.25]
    assert nodes["size_mean"][:3].isna().all() and nodes["score_mean"][3:].isna().all()

    assert list(edges.columns) == ["src", "dst", "type", "prob", "forced_state"]
    assert list(edges["src"]) == ["0", "1", "0", "0", "1", "1"]
    assert list(edges["type"]) == ["Knows", "Knows", "Joins", "Joins", "Joins", "Joins"]
    assert list(edges["forced_state"].isna()) == [True, False, True, True, True, True]
    assert edges["forced_state"][1] == "absent"
    assert list(edges["prob"]) == [e.prob for e in out.edges()]


def test_empty_graph_exports(program):
    blank = nivorel.run_flow(program, "Bare").get_graph("g")
    nodes, edges = blank.to_pandas()
    assert len(nodes) == 0 and len(edges) == 0
    graph = blank.to_networkx()
    assert graph.number_of_nodes() == 0 and graph.number_of_edges() == 0


def test_networkx_nodes_and_edges(out):
    graph = out.to_networkx()
    assert isinstance(graph, nx.Graph) and not graph.is_directed()
    assert list(graph.nodes) == ["0", "1", "2", "3", "4"]
    assert graph.nodes["0"] == {"label": "Person", "age_mean": 30.0, "age_var": 0.25,
                                "score_mean": 0.75, "score_var": 0.5}
    assert graph.nodes["3"] == {"label": "Team", "size_mean": 10.0, "size_var": 0.25}
    knows = graph.edges["0", "1"]
    assert list(knows) == ["type", "prob", "forced_state"]
    assert knows == {"type": "Knows", "prob": pytest.approx(2 / 3), "forced_state": None}
    assert graph.edges["1", "2"]["forced_state"] == "absent"


# Probabilities: ann-bob 2/3, bob-cy ~0, ann-blue 0.25, ann-red 0.75,
# bob-red 0.5, bob-blue 0.5.
@pytest.mark.parametrize("args, kwargs, kept", [
    ((), {}, 6),
    ((None,), {}, 6),
    ((0.0,), {}, 6),
    ((0.5,), {}, 4),
    ((), {"threshold": 0.6}, 2),
    ((1,), {}, 0),
    ((True,), {}, 0),
    ((-math.inf,), {}, 6),
    ((math.nan,), {}, 6),
])
def test_networkx_threshold(out, args, kwargs, kept):
    graph = out.to_networkx(*args, **kwargs)
    assert graph.number_of_nodes() == 5
    assert graph.number_of_edges() == kept
    threshold = (args or (kwargs.get("threshold"),))[0]
    if threshold is not None and not math.isnan(threshold):
        assert all(d["prob"] >= threshold for *_, d in graph.edges(data=True))


def test_networkx_collapses_edges_between_one_pair(program):
    evidence = nivorel.Evidence("r", "Trust")
    evidence.observe_edge("Person", "bob", "Knows", "Person", "ann", False)
    raw = nivorel.run_flow_with_evidence(program, "Main", evidence).get_graph("raw")
    assert len(raw.edges("Knows")) == 3
    graph = raw.to_networkx()
    assert graph.number_of_edges() == len(raw.edges()) - 1
    # The edge added last (bob->ann, seen absent) carries the attributes.
    assert graph.edges["0", "1"]["prob"] == pytest.approx(1 / 3)


def test_threshold_type_error_comes_before_the_import(out, monkeypatch):
    monkeypatch.setitem(sys.modules, "networkx", None)
    with pytest.raises(TypeError) as error:
        out.to_networkx("high")
    assert str(error.value) == "BeliefGraph.to_networkx() argument 'threshold' must be float, not str"


@pytest.mark.parametrize("package, export", [
    ("pandas", lambda g: g.to_pandas()),
    ("networkx", lambda g: g.to_networkx()),
    ("networkx", lambda g: g.to_networkx(0.5)),
])
def test_missing_package(out, monkeypatch, package, export):
    monkeypatch.setitem(sys.modules, package, None)
    with pytest.raises(RuntimeError) as error:
        export(out)
    assert str(error.value) == f"{package} is not installed. Install with: uv pip install {package}"
    assert error.value.__cause__ is None and error.value.__context__ is None
    monkeypatch.undo()
    assert export(out) is not None


def test_pandas_is_called_with_lists_of_dicts(out, monkeypatch):
    calls = []
    fake = types.ModuleType("pandas")
    fake.DataFrame = lambda *args, **kwargs: calls.append((args, kwargs)) or len(calls)
    monkeypatch.setitem(sys.modules, "pandas", fake)
    assert out.to_pandas() == (1, 2)
    (node_args, node_kwargs), (edge_args, edge_kwargs) = calls
    assert node_kwargs == edge_kwargs == {}
    assert type(node_args[0]) is list and all(type(row) is dict for row in node_args[0])
    assert list(node_args[0][3]) == ["id", "label", "age_mean", "age_var", "score_mean", "score_var",
                                     "size_mean", "size_var"]
    assert node_args[0][3]["score_mean"] is None and node_args[0][3]["score_var"] is None
    assert list(edge_args[0][0]) == ["src", "dst", "type", "prob", "forced_state"]


@pytest.mark.parametrize("refused_call", [1, 2])
def test_package_errors_pass_through(out, monkeypatch, refused_call):
    calls = []
    fake = types.ModuleType("pandas")

    def refuse(rows):
        calls.append(len(rows))
        if len(calls) == refused_call:
            raise ValueError("refused")
        return bytearray(1000)
    fake.DataFrame = refuse
    monkeypatch.setitem(sys.modules, "pandas", fake)
    with pytest.raises(ValueError, match="^refused$"):
        out.to_pandas()
    assert calls == [5, 6][:refused_call]
    # Neither the rows nor a frame made before the refusal stay behind.
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(20):
            calls.clear()
            with pytest.raises(ValueError):
                out.to_pandas()
        assert tracemalloc.get_traced_memory()[0] - before < 4096
    finally:
        tracemalloc.stop()


def test_networkx_is_called_node_by_node_and_edge_by_edge(out, monkeypatch):
    calls = []

    class Graph:
        def __init__(self, *args, **kwargs):
            calls.append(("Graph", args, kwargs))

        def add_node(self, *args, **kwargs):
            calls.append(("add_node", args, kwargs))

        def add_edge(self, *args, **kwargs):
            calls.append(("add_edge", args, kwargs))
    fake = types.ModuleType("networkx")
    fake.Graph = Graph
    monkeypatch.setitem(sys.modules, "networkx", fake)
    out.to_networkx(0.6)
    assert calls[0] == ("Graph", (), {})
    assert [c[1] for c in calls if c[0] == "add_node"] == [("0",), ("1",), ("2",), ("3",), ("4",)]
    edges = [c for c in calls if c[0] == "add_edge"]
    assert [c[1] for c in edges] == [("0", "1"), ("0", "4")]
    assert list(edges[0][2]) == ["type", "prob", "forced_state"]
    assert calls[1][2]["label"] == "Person" and list(calls[1][2])[0] == "label"


def test_pandas_rows_match_the_other_reads_on_a_larger_graph(program, monkeypatch):
    # Enough distinct and repeated values that rows share and replace their
    # value objects; every row must still hold its own node's and edge's
    # values, as the networkx export and the views read them.
    evidence = nivorel.Evidence("many", "Trust")
    for i in range(1500):
        evidence.observe_numeric("Person", f"p{i}", "score", i * 0.37 - 200)
        if i % 3:
            evidence.observe_numeric("Person", f"p{i}", "age", 20 + i % 5)
        evidence.observe_edge("Person", f"p{i}", "Knows", "Person", f"p{(i * 7 + 1) % 1500}", i % 4 != 0)
        if i % 5 == 0:
            evidence.observe_edge_chosen("Person", f"p{i}", "Joins", "Team", f"t{i % 40}")
            evidence.observe_edge_unchosen("Person", f"p{i}", "Joins", "Team", f"t{(i + 1) % 40}")
    graph = nivorel.run_flow_with_evidence(program, "Main", evidence).get_graph("raw")
    expected_nodes = graph.to_networkx().nodes

    calls = []
    fake = types.ModuleType("pandas")
    fake.DataFrame = lambda rows: calls.append(rows) or len(calls)
    monkeypatch.setitem(sys.modules, "pandas", fake)
    assert graph.to_pandas() == (1, 2)
    node_rows, edge_rows = calls

    columns = ["id", "label", "age_mean", "age_var", "score_mean", "score_var", "size_mean", "size_var"]
    assert [row["id"] for row in node_rows] == [node.id for node in graph.nodes()]
    for row in node_rows:
        assert list(row) == columns
        attrs = dict(expected_nodes[row["id"]])
        assert row["label"] == attrs.pop("label")
        assert {k: v for k, v in row.items() if k not in ("id", "label") and v is not None} == attrs
        assert all(row[k] is None for k in columns[2:] if k not in attrs)

    edges = graph.edges()
    assert len(edge_rows) == len(edges) > 1500
    for row, edge in zip(edge_rows, edges):
        assert list(row) == ["src", "dst", "type", "prob", "forced_state"]
        assert (row["src"], row["dst"], row["type"]) == (edge.src, edge.dst, edge.type)
        assert row["prob"] == edge.prob and row["forced_state"] == edge.forced_state
