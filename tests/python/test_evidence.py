import inspect

import pytest

import nivorel

EDGE = ("Person", "ann", "Knows", "Person", "bob")


@pytest.fixture
def evidence():
    return nivorel.Evidence("runtime", "Trust")


def test_construction_and_attributes():
    ev = nivorel.Evidence(model="Trust", name="runtime")
    assert (ev.name, ev.model) == ("runtime", "Trust")
    other = nivorel.Evidence("runtime", "Other")
    assert (other.name, other.model) == ("runtime", "Other")
    assert (ev.name, ev.model) == ("runtime", "Trust")
    with pytest.raises(AttributeError):
        ev.name = "x"
    with pytest.raises(AttributeError):
        ev.extra = 1
    assert repr(ev).startswith("<builtins.Evidence object at 0x")


def test_class_docs_and_signatures():
    assert nivorel.Evidence.__doc__ == "Runtime Evidence builder from Python"
    assert nivorel.Evidence.__text_signature__ == "(name, model)"
    assert str(inspect.signature(nivorel.Evidence)) == "(name, model)"
    edge = "($self, node_type, src_id, edge_type, dst_type, dst_id)"
    for name, signature, doc in [
        ("observe_edge", edge[:-1] + ", present)", "Observe independent edge presence/absence"),
        ("observe_edge_chosen", edge, "Observe a chosen competing edge category"),
        ("observe_edge_unchosen", edge, "Observe an unchosen competing edge category"),
        ("observe_edge_forced_choice", edge, "Force a deterministic competing edge choice"),
        ("observe_numeric", "($self, node_type, node_id, attr, value)",
         "Observe a numeric node attribute value"),
        ("clear", "($self)", "Clear all observations"),
    ]:
        method = getattr(nivorel.Evidence, name)
        assert method.__text_signature__ == signature, name
        assert method.__doc__ == doc, name


def test_recording_methods_return_none(evidence):
    np = pytest.importorskip("numpy")
    assert evidence.observe_edge(*EDGE, True) is None
    assert evidence.observe_edge(*EDGE, present=False) is None
    assert evidence.observe_edge(*EDGE, np.bool_(True)) is None
    assert evidence.observe_edge_chosen(*EDGE) is None
    assert evidence.observe_edge_unchosen(*EDGE) is None
    assert evidence.observe_edge_forced_choice(
        node_type="Person", src_id="ann", edge_type="Knows", dst_type="Person", dst_id="bob"
    ) is None
    assert evidence.observe_numeric("Person", "ann", "score", 3) is None
    assert evidence.observe_numeric("Person", "ann", "score", 2.5) is None
    assert evidence.observe_numeric("Person", "ann", "score", np.float32(0.5)) is None
    assert evidence.clear() is None
    assert (evidence.name, evidence.model) == ("runtime", "Trust")


class Floaty:
    def __float__(self):
        return 4.0


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda ev: ev.observe_edge(*EDGE, 1),
         "Evidence.observe_edge() argument 'present' must be bool, not int"),
        (lambda ev: ev.observe_edge(*EDGE, None),
         "Evidence.observe_edge() argument 'present' must be bool, not NoneType"),
        (lambda ev: ev.observe_edge(*EDGE),
         "Evidence.observe_edge() missing 1 required argument: 'present'"),
        (lambda ev: ev.observe_edge("Person", 7, "Knows", "Person", "bob", True),
         "Evidence.observe_edge() argument 'src_id' must be str, not int"),
        (lambda ev: ev.observe_edge_chosen(*EDGE, True),
         "Evidence.observe_edge_chosen() takes 5 positional arguments but 6 were given"),
        (lambda ev: ev.observe_edge_unchosen("Person", "ann"),
         "Evidence.observe_edge_unchosen() missing 3 required arguments: "
         "'edge_type', 'dst_type', and 'dst_id'"),
        (lambda ev: ev.observe_edge_forced_choice(*EDGE, mode="x"),
         "Evidence.observe_edge_forced_choice() got an unexpected keyword argument 'mode'"),
        (lambda ev: ev.observe_numeric("Person", "ann", "score", "3"),
         "Evidence.observe_numeric() argument 'value' must be float, not str"),
        (lambda ev: ev.observe_numeric("Person", "ann", b"score", 3.0),
         "Evidence.observe_numeric() argument 'attr' must be str, not bytes"),
        (lambda ev: nivorel.Evidence("runtime"),
         "Evidence() missing 1 required argument: 'model'"),
        (lambda ev: nivorel.Evidence(1, 2),
         "Evidence() argument 'name' must be str, not int"),
        (lambda ev: nivorel.Evidence("a", "b", "c"),
         "Evidence() takes 2 positional arguments but 3 were given"),
    ],
)
def test_argument_errors(evidence, call, message):
    with pytest.raises(TypeError) as info:
        call(evidence)
    assert str(info.value) == message


def test_float_conversion_accepts_objects_with_float():
    ev = nivorel.Evidence("runtime", "Trust")
    assert ev.observe_numeric("Person", "ann", "score", Floaty()) is None


def test_overflowing_int_value_is_not_a_type_error(evidence):
    with pytest.raises(OverflowError):
        evidence.observe_numeric("Person", "ann", "score", 10**400)


def test_mutation_while_borrowed_is_refused(evidence):
    # A value whose float conversion calls back into the object being
    # mutated finds it borrowed.
    seen = []

    class Reentrant:
        def __float__(self):
            try:
                evidence.observe_numeric("Person", "ann", "score", 1.0)
            except RuntimeError as error:
                seen.append(str(error))
            try:
                evidence.clear()
            except RuntimeError as error:
                seen.append(str(error))
            try:
                evidence.name
            except RuntimeError as error:
                seen.append(str(error))
            return 2.0

    evidence.observe_numeric("Person", "ann", "score", Reentrant())
    assert seen == ["Already borrowed", "Already borrowed", "Already mutably borrowed"]
    # The borrow ends with the call.
    assert evidence.observe_edge_chosen(*EDGE) is None
    assert evidence.name == "runtime"


def test_failed_conversion_releases_the_borrow(evidence):
    with pytest.raises(TypeError):
        evidence.observe_edge(*EDGE, 1)
    assert evidence.observe_edge(*EDGE, True) is None


# The recording methods read plain positional arguments directly and bind
# and convert every other call in general; both must record the same
# observations, and a call that fails must record none, before a run has
# numbered what was recorded and after.
ROADS_SOURCE = """
schema S { node P { score: Real } edge Knows { } }
belief_model M on S {
  node P { score ~ Gaussian(prior_mean = 0, prior_precision = 1) }
  edge Knows { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}
evidence Blank on M { }
flow F on M {
  graph g = from_evidence Blank
  export g as "g"
}
"""
LABELS = ["ann", "bøb", "", "a\0b", "x" * 40, "日本"]


class Text(str):
    pass


class Number(float):
    pass


def recorded_graph(evidence):
    graph = nivorel.run_flow_with_evidence(nivorel.compile(ROADS_SOURCE), "F", evidence).graphs["g"]
    return ([(n.id, n.name, n.E("score"), n.Var("score")) for n in graph.nodes()],
            [(e.src, e.dst, e.src_name, e.dst_name, e.prob) for e in graph.edges()])


def rows(count):
    for i in range(count):
        yield (LABELS[i % 6] + str(i % 37), LABELS[(i * 7) % 6] + str(i % 11), i % 3 == 0, i / 10)


def test_every_argument_road_records_the_same_observations():
    np = pytest.importorskip("numpy")
    plain, general = nivorel.Evidence("e", "M"), nivorel.Evidence("e", "M")
    for i, (src, dst, seen, value) in enumerate(rows(1500)):
        plain.observe_edge("P", src, "Knows", "P", dst, seen)
        plain.observe_numeric("P", src, "score", value)
        if i % 3 == 0:
            general.observe_edge("P", src, "Knows", dst_type="P", dst_id=dst, present=seen)
            general.observe_numeric("P", src, attr="score", value=value)
        elif i % 3 == 1:
            general.observe_edge(Text("P"), Text(src), "Knows", "P", Text(dst), np.bool_(seen))
            general.observe_numeric("P", Text(src), "score", Number(value))
        else:
            general.observe_edge("P", src, "Knows", "P", dst, seen)
            general.observe_numeric("P", src, "score", np.float64(value))
    assert recorded_graph(general) == recorded_graph(plain)


def test_failing_calls_record_nothing_and_clear_forgets_everything():
    clean, failing = nivorel.Evidence("e", "M"), nivorel.Evidence("e", "M")
    for i, (src, dst, seen, value) in enumerate(rows(700)):
        if i == 350:
            assert recorded_graph(failing) == recorded_graph(clean)
        for evidence in (clean, failing):
            evidence.observe_edge("P", src, "Knows", "P", dst, seen)
            evidence.observe_numeric("P", src, "score", value)
        with pytest.raises(TypeError):
            failing.observe_edge("P", "never", "Knows", "P", dst, 1)
        with pytest.raises(TypeError):
            failing.observe_numeric("P", "never", "score", "1")
        with pytest.raises(UnicodeEncodeError):
            failing.observe_edge("P", "never", "Knows", "P", "\ud800", seen)
    assert recorded_graph(failing) == recorded_graph(clean)
    failing.clear()
    failing.observe_numeric("P", "ann", "score", 2.0)
    fresh = nivorel.Evidence("e", "M")
    fresh.observe_numeric("P", "ann", "score", 2.0)
    assert recorded_graph(failing) == recorded_graph(fresh)


# A recording loop passes the same text objects call after call, and the
# methods remember the last one of each parameter; texts that change from
# call to call (types, edge types, attribute names, in every parameter
# and back again) must still record what the general road records.
TEXTS_SOURCE = """
schema S { node P { a: Real b: Real } node Q { a: Real } edge K { } edge L { } }
belief_model M on S {
  node P { a ~ Gaussian(prior_mean = 0, prior_precision = 1) b ~ Gaussian(prior_mean = 1, prior_precision = 1) }
  node Q { a ~ Gaussian(prior_mean = 2, prior_precision = 1) }
  edge K { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
  edge L { exist ~ Bernoulli(prior = 0.2, pseudo_count = 2) }
}
evidence Blank on M { }
flow F on M {
  graph g = from_evidence Blank
  export g as "g"
}
"""


def test_changing_texts_record_what_the_general_road_records():
    def graph(evidence):
        g = nivorel.run_flow_with_evidence(nivorel.compile(TEXTS_SOURCE), "F", evidence).graphs["g"]
        return ([(n.id, n.name, n.E("a")) for n in g.nodes()],
                [(e.src_name, e.dst_name, e.type, e.prob) for e in g.edges()])

    types, edges, attrs = ["P", "Q", "P", "P", "Q"], ["K", "L", "L", "K"], ["a", "b", "a"]
    plain, general = nivorel.Evidence("e", "M"), nivorel.Evidence("e", "M")
    for i in range(60):
        src_type, dst_type = types[i % 5], types[(i * 3) % 5]
        edge, attr = edges[i % 4], attrs[i % 3] if src_type == "P" else "a"
        src, dst = f"n{i % 7}", f"n{(i * 5) % 7}"
        plain.observe_edge(src_type, src, edge, dst_type, dst, i % 2 == 0)
        plain.observe_numeric(src_type, src, attr, float(i))
        general.observe_edge(Text(src_type), src, Text(edge), Text(dst_type), dst, i % 2 == 0)
        general.observe_numeric(node_type=Text(src_type), node_id=src, attr=Text(attr), value=float(i))
    assert graph(plain) == graph(general)
