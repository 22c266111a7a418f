import pytest

import nivorel


def test_discovery_lists_in_declaration_order(two_flows):
    program = nivorel.compile(two_flows)
    assert program.get_flow_names() == ["Second", "First"]
    assert program.get_schema_names() == ["Social"]
    assert program.get_belief_model_names() == ["Trust"]
    # Each call returns a new list.
    names = program.get_flow_names()
    names.append("x")
    assert program.get_flow_names() == ["Second", "First"]


def test_repr_counts_every_list(two_flows):
    assert repr(nivorel.compile(two_flows)) == (
        "Program(schemas=1, models=1, evidences=1, rules=0, flows=2)"
    )


def test_program_has_no_constructor():
    with pytest.raises(TypeError) as info:
        nivorel.Program()
    assert str(info.value) == "No constructor defined for Program"
    with pytest.raises(TypeError, match="^No constructor defined for Program$"):
        nivorel.Program.__new__(nivorel.Program)


def test_docs_and_signatures():
    assert nivorel.Program.__doc__ == (
        "Python-visible Program wrapper holding an immutable AST.\n\n"
        "Methods provide discovery of flow names, schema names, and belief models."
    )
    for name, doc in [
        ("get_flow_names", "List all flow names defined in the program"),
        ("get_schema_names", "List all schema names defined in the program"),
        ("get_belief_model_names", "List all belief model names defined in the program"),
    ]:
        method = getattr(nivorel.Program, name)
        assert method.__text_signature__ == "($self)"
        assert method.__doc__ == doc


def test_methods_take_no_arguments(two_flows):
    with pytest.raises(TypeError):
        nivorel.compile(two_flows).get_flow_names(1)


def test_program_outlives_its_source():
    program = nivorel.compile("schema " + "A" * 1000 + " { }")
    import gc

    gc.collect()
    assert program.get_schema_names() == ["A" * 1000]
