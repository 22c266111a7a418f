"""The type stubs (stubs/nivorel-stubs) against the module: mypy must read
the types a user's code meets, and stubtest must find no difference between
the stubs and the module this suite imports."""

import importlib.metadata
import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig

import pytest

import nivorel

pytest.importorskip("mypy", reason="mypy is not installed (scripts/setup.sh installs it)")

ROOT = pathlib.Path(__file__).resolve().parents[2]
STUB = ROOT / "stubs" / "nivorel-stubs" / "__init__.pyi"
MODULE_DIR = pathlib.Path(nivorel.__file__).resolve().parent

# No setting hides a missing import: the stubs name pandas' and networkx's
# classes, whose types come from pandas-stubs and types-networkx.
CONFIG = """\
[mypy]
"""
TYPE_PACKAGES = ["pandas-stubs", "types-networkx"]

SNIPPET = """\
import numpy

import nivorel

program = nivorel.compile("")
reveal_type(program)
ctx = nivorel.run_flow(program, "Main")
reveal_type(ctx)
reveal_type(ctx.get_metric("m"))
reveal_type(ctx.graphs)
for record in ctx.inference_diagnostics:
    reveal_type(record["converged"])
graph = ctx.get_graph("g")
if graph is not None:
    reveal_type(graph.nodes("Person"))
    for edge in graph.edges():
        reveal_type(edge.forced_state)
    for group in graph.competing_groups():
        reveal_type(group.winner(0.1))
    nodes_df, edges_df = graph.to_pandas()
    reveal_type(edges_df)
    reveal_type(graph.to_networkx(threshold=0.5))
evidence = nivorel.Evidence("extra", "Beliefs")
evidence.observe_numeric("Person", "ana", "age", 34)
reveal_type(nivorel.run_flow_with_evidence(program, "Main", evidence, ctx))
evidence.observe_edge("Person", "ana", "Knows", "Person", "ben", 1)
evidence.observe_edge("Person", "ana", "Knows", "Person", "ben", numpy.bool_(True))
"""

EXPECTED = [
    'snippet.py:6: note: Revealed type is "nivorel.Program"',
    'snippet.py:8: note: Revealed type is "nivorel.Context"',
    'snippet.py:9: note: Revealed type is "float | None"',
    'snippet.py:10: note: Revealed type is "dict[str, nivorel.BeliefGraph]"',
    'snippet.py:12: note: Revealed type is "bool"',
    'snippet.py:15: note: Revealed type is "list[nivorel.NodeView]"',
    "snippet.py:17: note: Revealed type is \"Literal['absent', 'present'] | None\"",
    'snippet.py:19: note: Revealed type is "str | None"',
    'snippet.py:21: note: Revealed type is "pandas.core.frame.DataFrame"',
    'snippet.py:22: note: Revealed type is "networkx.classes.graph.Graph[str, dict[str, Any], '
    'dict[str, Any]]"',
    'snippet.py:25: note: Revealed type is "nivorel.Context"',
    'snippet.py:26: error: Argument 6 to "observe_edge" of "Evidence" has incompatible type '
    '"int"; expected "bool | numpy.bool"  [arg-type]',
]


def normalised(line):
    # mypy versions differ in how they print builtin types and literal unions.
    line = line.replace("builtins.", "")
    # NumPy's bool is generic in its recent stubs ("numpy.bool[bool]"), and
    # was named numpy.bool_ before NumPy 2.
    line = re.sub(r"numpy\.bool_?(\[bool\])?", "numpy.bool", line)
    return line.replace("Literal['absent'] | Literal['present']", "Literal['absent', 'present']")


def run_mypy(args, cwd, mypypath=None):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (str(MODULE_DIR), env.get("PYTHONPATH")) if p)
    env.pop("MYPYPATH", None)
    if mypypath is not None:
        env["MYPYPATH"] = str(mypypath)
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, env=env, capture_output=True,
                          text=True, timeout=600)


@pytest.fixture
def workdir(tmp_path):
    for package in TYPE_PACKAGES:
        try:
            importlib.metadata.version(package)
        except importlib.metadata.PackageNotFoundError:
            pytest.fail(f"{package} is not installed (scripts/setup.sh installs it)")
    (tmp_path / "mypy.ini").write_text(CONFIG)
    (tmp_path / "snippet.py").write_text(SNIPPET)
    stubs = tmp_path / "stubs"
    stubs.mkdir()
    # On a search path mypy reads a stub of a single-file module as nivorel.pyi.
    shutil.copyfile(STUB, stubs / "nivorel.pyi")
    return tmp_path


def check_snippet(workdir, mypypath):
    done = run_mypy(["mypy", "--no-incremental", "--config-file", "mypy.ini", "--hide-error-context",
                     "--no-error-summary", "--no-pretty", "snippet.py"], workdir, mypypath)
    assert [normalised(line) for line in done.stdout.splitlines()] == EXPECTED, (
        done.stdout + done.stderr)


def test_mypy_reads_the_api_types(workdir):
    check_snippet(workdir, workdir / "stubs")


def test_stubs_match_the_module(workdir):
    done = run_mypy(["mypy.stubtest", "nivorel", "--mypy-config-file", "mypy.ini"], workdir,
                    workdir / "stubs")
    assert done.returncode == 0, done.stdout + done.stderr


def test_installed_stubs_are_found_without_a_search_path(workdir):
    # With the package installed (pip install .), the stub-only package sits
    # beside the module in site-packages, where type checkers look for it.
    site = pathlib.Path(sysconfig.get_paths()["purelib"]).resolve()
    installed = MODULE_DIR / "nivorel-stubs" / "__init__.pyi"
    if MODULE_DIR != site or not installed.exists():
        pytest.skip("nivorel is imported from a build tree, not from an installed package")
    assert installed.read_text() == STUB.read_text()
    check_snippet(workdir, None)
