import nivorel

EXPECTED_ALL = [
    "compile", "run_flow", "run_flow_with_context", "run_flow_with_evidence",
    "Program", "Context", "BeliefGraph", "Evidence", "NodeView", "EdgeView", "CompetingGroup",
]
CLASSES = [getattr(nivorel, name) for name in EXPECTED_ALL[4:]]


def test_module_definition():
    assert nivorel.__name__ == "nivorel"
    assert nivorel.__doc__ == "nivorel Python module definition"
    assert isinstance(nivorel.__all__, list)


def test_all_lists_registrations_in_order():
    # Functions first, then classes; every listed name is an attribute.
    assert nivorel.__all__ == EXPECTED_ALL
    for name in nivorel.__all__:
        assert hasattr(nivorel, name)


def test_classes_are_builtins_without_subclassing_dict_or_weakrefs():
    for cls in CLASSES:
        assert cls.__module__ == "builtins"
        assert cls.__name__ == cls.__qualname__ == cls.__name__.split(".")[-1]
        assert cls.__bases__ == (object,)
        assert "__dict__" not in cls.__dict__
        assert "__weakref__" not in cls.__dict__
        try:
            type("Sub", (cls,), {})
        except TypeError:
            pass
        else:
            raise AssertionError(f"{cls.__name__} accepted a subclass")


def test_reimport_gives_the_same_module():
    import importlib
    import sys

    first = sys.modules.pop("nivorel")
    try:
        again = importlib.import_module("nivorel")
        assert again is first
    finally:
        sys.modules["nivorel"] = first
