"""The module's classes cannot be patched into handing C++ an unbuilt object,
and boolean parameters recognise NumPy's booleans by identity."""
import subprocess
import sys
import textwrap

import pytest

import nivorel

CLASSES = [getattr(nivorel, name) for name in nivorel.__all__ if isinstance(getattr(nivorel, name), type)]

EDGE = ("Person", "ann", "Knows", "Person", "bob")


@pytest.mark.parametrize("cls", CLASSES)
@pytest.mark.parametrize("attr, value", [
    ("__new__", staticmethod(lambda cls: object.__new__(cls))),
    ("__repr__", lambda self: "patched"),
    ("extra", 1),
])
def test_classes_refuse_attribute_assignment(cls, attr, value):
    with pytest.raises(TypeError, match="immutable type"):
        setattr(cls, attr, value)


@pytest.mark.parametrize("cls", CLASSES)
def test_classes_refuse_attribute_deletion(cls):
    with pytest.raises(TypeError, match="immutable type"):
        del cls.__repr__


def test_patched_new_then_repr_does_not_crash():
    # Run in a child: before the classes were immutable this sequence
    # crashed the interpreter.
    code = textwrap.dedent("""
        import nivorel
        try:
            nivorel.Program.__new__ = lambda cls: object.__new__(cls)
        except TypeError:
            pass
        try:
            repr(nivorel.Program())
        except TypeError:
            pass
        print("alive")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "alive"


def test_class_named_like_numpy_bool_is_not_a_bool():
    fake = type("bool", (), {"__module__": "numpy", "__bool__": lambda self: True})
    evidence = nivorel.Evidence("E", "M")
    with pytest.raises(TypeError,
                       match=r"^Evidence\.observe_edge\(\) argument 'present' must be bool, not numpy\.bool$"):
        evidence.observe_edge(*EDGE, fake())


def test_numpy_bool_accepted_when_numpy_loaded():
    np = pytest.importorskip("numpy")
    evidence = nivorel.Evidence("E", "M")
    assert evidence.observe_edge(*EDGE, np.bool_(False)) is None
    assert evidence.observe_edge(*EDGE, present=np.True_) is None
