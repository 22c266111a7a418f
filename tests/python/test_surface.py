"""Every member of the module's surface with its exact texts: docstrings,
text signatures, reprs, and the classes Python may not construct."""
import inspect

import pytest

import nivorel


@pytest.fixture(scope="module")
def ctx(program):
    return nivorel.run_flow(program, "Main")


@pytest.fixture(scope="module")
def graph(ctx):
    return ctx.get_graph("out")


FUNCTIONS = [
    ("compile", "(source)",
     "Compile a Nivorel source string into a Program.\n\nReleases the GIL while parsing and validating."),
    ("run_flow", "(program, flow_name)",
     "Run a flow using only program-defined evidence.\n\nReleases the GIL during execution."),
    ("run_flow_with_context", "(program, flow_name, ctx)",
     "Run a flow with a prior Context (chaining flows).\n\n"
     "Preserves exported graphs and metrics from the prior context.\n"
     "Releases the GIL during execution."),
    ("run_flow_with_evidence", "(program, flow_name, evidence, ctx=None)",
     "Run a flow with runtime Evidence merged into program evidence for the same model.\n\n"
     "Optionally accepts a prior Context for chaining. Releases the GIL during execution."),
]


@pytest.mark.parametrize("name, signature, doc", FUNCTIONS)
def test_function_docstrings_and_signatures(name, signature, doc):
    function = getattr(nivorel, name)
    assert function.__text_signature__ == signature
    assert function.__doc__ == doc
    assert function.__module__ == "nivorel"


def test_run_flow_with_evidence_signature_shows_none_default():
    ctx = inspect.signature(nivorel.run_flow_with_evidence).parameters["ctx"]
    assert ctx.default is None
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD
               for p in inspect.signature(nivorel.run_flow_with_evidence).parameters.values())


CLASS_DOCS = [
    ("Context", "Flow execution context with exported graphs, metrics, and inference diagnostics."),
    ("BeliefGraph", "BeliefGraph wrapper for inspection and export."),
    ("NodeView", "Read-only node view."),
    ("EdgeView", "Read-only edge view."),
    ("CompetingGroup", "Competing edges group view."),
]


@pytest.mark.parametrize("name, doc", CLASS_DOCS)
def test_class_docstrings(name, doc):
    assert getattr(nivorel, name).__doc__ == doc


# (class, member, text signature or None, docstring or None)
METHODS = [
    ("Context", "get_graph", "($self, name)", "Get a single exported graph by name"),
    ("Context", "get_metric", "($self, name)", "Get a single computed (or export-aliased) metric by name"),
    ("BeliefGraph", "nodes", "($self, label=None)", "Iterate nodes, optionally filtered by label."),
    ("BeliefGraph", "edges", "($self, edge_type=None)", "Iterate edges, optionally filtered by edge type."),
    ("BeliefGraph", "competing_groups", "($self, edge_type=None)",
     "Iterate competing edge groups, optionally filtered by edge type."),
    ("BeliefGraph", "to_pandas", "($self)", "Export to pandas DataFrames: (nodes_df, edges_df)"),
    ("BeliefGraph", "to_networkx", "($self, threshold=None)",
     "Export to NetworkX Graph, filtering edges by probability threshold"),
    ("NodeView", "E", "($self, attr)", "Expected value of attribute."),
    ("NodeView", "Var", "($self, attr)", "Variance (1/precision) of attribute."),
    ("NodeView", "has_attr", "($self, attr)", "Whether attribute exists."),
    ("EdgeView", "is_competing", "($self)", None),
    ("EdgeView", "is_independent", "($self)", None),
    ("CompetingGroup", "winner", "($self, epsilon=None)",
     "Winner category by max probability; None if tied within epsilon"),
    ("CompetingGroup", "prob_vector", "($self)", None),
]


@pytest.mark.parametrize("cls, member, signature, doc", METHODS)
def test_method_docstrings_and_signatures(cls, member, signature, doc):
    method = getattr(getattr(nivorel, cls), member)
    assert method.__text_signature__ == signature
    assert method.__doc__ == doc


ATTRIBUTES = [
    ("Context", "graphs", None),
    ("Context", "metrics", None),
    ("Context", "inference_diagnostics",
     "Inference diagnostics from `infer_beliefs` transforms in this flow.\n\n"
     "Non-convergence is not an exception; inspect `converged` on each event."),
    ("NodeView", "id", None),
    ("NodeView", "label", None),
    ("NodeView", "name", 'Human-readable instance name from evidence (e.g. "Alice"), if set.'),
    ("EdgeView", "src", None),
    ("EdgeView", "dst", None),
    ("EdgeView", "src_name", 'Instance name of the source node from evidence (e.g. "Alice"), if set.'),
    ("EdgeView", "dst_name", "Instance name of the destination node from evidence, if set."),
    ("EdgeView", "prob", None),
    ("EdgeView", "forced_state", None),
    ("EdgeView", "type", None),
    ("CompetingGroup", "source_node", None),
    ("CompetingGroup", "edge_type", None),
    ("CompetingGroup", "categories", None),
    ("CompetingGroup", "probabilities", None),
    ("CompetingGroup", "entropy", None),
]


@pytest.mark.parametrize("cls, attr, doc", ATTRIBUTES)
def test_attributes_are_read_only_with_their_docstrings(cls, attr, doc, ctx, graph):
    descriptor = getattr(nivorel, cls).__dict__[attr]
    assert descriptor.__doc__ == doc
    instance = {
        "Context": ctx,
        "NodeView": graph.nodes()[0],
        "EdgeView": graph.edges()[0],
        "CompetingGroup": graph.competing_groups()[0],
    }[cls]
    with pytest.raises(AttributeError):
        setattr(instance, attr, None)


@pytest.mark.parametrize("cls, members", [
    ("Context", {"graphs", "metrics", "inference_diagnostics", "get_graph", "get_metric"}),
    ("BeliefGraph", {"nodes", "edges", "competing_groups", "to_pandas", "to_networkx"}),
    ("NodeView", {"id", "label", "name", "E", "Var", "has_attr"}),
    ("EdgeView", {"src", "dst", "src_name", "dst_name", "prob", "forced_state", "is_competing",
                  "is_independent", "type"}),
    ("CompetingGroup", {"source_node", "edge_type", "categories", "probabilities", "entropy",
                        "winner", "prob_vector"}),
])
def test_classes_have_exactly_their_members(cls, members):
    own = {name for name in vars(getattr(nivorel, cls)) if not name.startswith("__")}
    assert own == members


@pytest.mark.parametrize("name", ["Program", "Context", "BeliefGraph", "NodeView", "EdgeView",
                                  "CompetingGroup"])
def test_classes_without_constructor(name):
    with pytest.raises(TypeError) as error:
        getattr(nivorel, name)()
    assert str(error.value) == f"No constructor defined for {name}"


def test_reprs(ctx, graph):
    assert repr(ctx) == "Context(graphs=2, metrics=3, inference_diagnostics=2)"
    assert repr(graph) == "BeliefGraph(<opaque>)"
    assert repr(graph.nodes()[0]) == "NodeView(id=0, label=Person)"
    assert repr(graph.nodes("Team")[1]) == "NodeView(id=4, label=Team)"
    assert repr(graph.edges()[1]) == "EdgeView(id=1, src=1, dst=2, type=Knows)"
    assert repr(graph.competing_groups()[0]) == "CompetingGroup(source=0, type=Joins, categories=2)"


def test_edge_view_shows_its_id_only_in_repr(graph):
    edge = graph.edges()[2]
    assert repr(edge).startswith("EdgeView(id=2,")
    with pytest.raises(AttributeError):
        edge.id
