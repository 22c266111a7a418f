"""Runs every example of the user guide (docs/*.md and README.md) and every
script in examples/, so that the guide cannot drift from the module.

How the fenced blocks of a Markdown file are treated (docs/README.md says the
same for writers of the guide):

- ```python: executed in file order; all blocks of one file share one
  namespace, and they run with the repository root as working directory. The
  namespace is a module registered as __main__ while the page runs, as a
  script's is: functions it defines can be handed to a process pool, and
  Dask ships them to its worker processes by value.
  ```python requires=MODULE runs only when MODULE can be imported (for an
  optional package); otherwise the block is passed over.
  ```python limits-address-space is passed over when the AddressSanitizer
  runtime is preloaded: such a block limits a child interpreter's address
  space, which that runtime reserves by terabytes.
- ```output directly after a ```python block (only blank lines between): the
  text the block prints. Trailing blanks of each line and blank lines around
  the block are ignored; everything else must match exactly.
- ```nivorel: a complete program that must compile.
- ```nivorel fails: a program that compile() must reject with ValueError; an
  ```output block after it holds the exact error text.
- Blocks of any other language (sh, text, ...) are not run.

A page whose ```python blocks start processes (a process pool, a Dask
cluster, child interpreters) is also run as one script file: its runnable
blocks one after another, started as `python page.py`, so that worker
processes which import the script again meet the page as a reader's copy of
it. What the script prints must be the page's output blocks, each once and
in order.

Scripts in examples/ run as separate processes with this interpreter and must
exit with status 0.
"""

import contextlib
import importlib.util
import io
import os
import pathlib
import re
import subprocess
import sys
import types

import pytest

import nivorel

ROOT = pathlib.Path(__file__).resolve().parents[2]
GUIDE = sorted((ROOT / "docs").glob("*.md")) + [ROOT / "README.md"]
EXAMPLES = sorted((ROOT / "examples").glob("*.py"))

FENCE = re.compile(r"^```([^\n`]*)\n(.*?)^```[ \t]*$", re.S | re.M)


def blocks(text):
    """The fenced blocks of a Markdown text: (info string, body, first line)."""
    found = []
    for match in FENCE.finditer(text):
        line = text.count("\n", 0, match.start()) + 1
        found.append((match.group(1).strip(), match.group(2), line, match.start(), match.end()))
    return found


def paired(text):
    """The blocks with the ```output block that follows each of them."""
    items = blocks(text)
    result = []
    skip = set()
    for i, (info, body, line, _start, end) in enumerate(items):
        if i in skip:
            continue
        expected = None
        if i + 1 < len(items) and items[i + 1][0] == "output":
            between = text[end:items[i + 1][3]]
            if between.strip() == "":
                expected = items[i + 1][1]
                skip.add(i + 1)
        if info == "output":
            raise AssertionError(f"line {line}: an output block must follow a python or nivorel block")
        result.append((info, body, line, expected))
    return result


def normalised(text):
    return "\n".join(line.rstrip() for line in text.strip("\n").splitlines()).strip("\n")


SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def runnable(words):
    """Whether a ```python block with these info words runs here."""
    needs = [w.split("=", 1)[1] for w in words[1:] if w.startswith("requires=")]
    if any(importlib.util.find_spec(name) is None for name in needs):
        return False
    return not (SANITIZED and "limits-address-space" in words[1:])


def run_guide_file(path, root=ROOT):
    text = path.read_text(encoding="utf-8")
    module = types.ModuleType("__main__")
    main = sys.modules["__main__"]
    sys.modules["__main__"] = module
    namespace = module.__dict__
    ran = 0
    cwd = os.getcwd()
    os.chdir(root)
    try:
        for info, body, line, expected in paired(text):
            words = info.split()
            language = words[0] if words else ""
            where = f"{path.relative_to(root)}:{line}"
            if language == "python":
                if not runnable(words):
                    continue
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    try:
                        exec(compile(body, where, "exec"), namespace)
                    except Exception as error:  # report the block, not the harness
                        raise AssertionError(f"{where}: the example raised {error!r}") from error
                if expected is not None:
                    assert normalised(out.getvalue()) == normalised(expected), (
                        f"{where}: printed output differs from the guide")
                ran += 1
            elif language == "nivorel":
                if "fails" in words[1:]:
                    with pytest.raises(ValueError) as caught:
                        nivorel.compile(body)
                    if expected is not None:
                        assert normalised(str(caught.value)) == normalised(expected), (
                            f"{where}: error text differs from the guide")
                else:
                    try:
                        nivorel.compile(body)
                    except ValueError as error:
                        raise AssertionError(f"{where}: the program does not compile: {error}") from error
                ran += 1
            elif expected is not None:
                raise AssertionError(f"{where}: only python and nivorel blocks may have an output block")
    finally:
        os.chdir(cwd)
        sys.modules["__main__"] = main
    return ran


STARTS_PROCESSES = re.compile(r"\bsubprocess\b|ProcessPoolExecutor|LocalCluster|multiprocessing")


def python_blocks(text):
    """The runnable ```python blocks of a page with their expected output."""
    return [(body, expected) for info, body, _line, expected in paired(text)
            if info.split()[:1] == ["python"] and runnable(info.split())]


def starts_processes(path):
    return any(STARTS_PROCESSES.search(body) for body, _ in python_blocks(path.read_text(encoding="utf-8")))


@pytest.mark.parametrize("path", GUIDE, ids=lambda p: str(p.relative_to(ROOT)))
def test_guide_examples_run(path):
    assert run_guide_file(path) > 0 or path.name == "README.md"


def module_env():
    """The environment of a child interpreter that imports the module under test."""
    env = dict(os.environ)
    module_dir = str(pathlib.Path(nivorel.__file__).resolve().parent)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (module_dir, env.get("PYTHONPATH")) if p)
    return env


@pytest.mark.parametrize("path", [page for page in GUIDE if starts_processes(page)],
                         ids=lambda p: str(p.relative_to(ROOT)))
def test_guide_page_runs_as_one_script(path, tmp_path):
    # Workers that start a fresh interpreter import the script again; blocks
    # left outside `if __name__ == "__main__":` would run (and print) again in
    # each of them, and an unguarded pool would start workers from workers.
    pairs = python_blocks(path.read_text(encoding="utf-8"))
    script = tmp_path / (path.stem.lower() + "_page.py")
    script.write_text("\n".join(body for body, _ in pairs), encoding="utf-8")
    env = module_env()
    done = subprocess.run([sys.executable, str(script)], cwd=ROOT, env=env, capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, f"{path.name} as a script failed:\n{done.stdout}\n{done.stderr}"
    expected = "\n".join(normalised(output) for _, output in pairs if output is not None)
    assert normalised(done.stdout) == expected, f"{path.name} as a script printed other output"


def test_every_guide_page_is_linked_from_the_index():
    index = (ROOT / "docs" / "README.md").read_text(encoding="utf-8")
    for page in GUIDE:
        if page.parent.name == "docs" and page.name != "README.md":
            assert f"({page.name})" in index, f"docs/README.md does not link {page.name}"


@pytest.mark.parametrize("script", EXAMPLES, ids=lambda p: p.name)
def test_example_script_runs(script):
    env = module_env()
    done = subprocess.run([sys.executable, str(script)], cwd=ROOT, env=env, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, f"{script.name} failed:\n{done.stdout}\n{done.stderr}"
    assert done.stdout.strip(), f"{script.name} printed nothing"


def test_harness_pairs_outputs_and_reports_mismatches(tmp_path):
    # The harness itself: an output block belongs to the block right before
    # it, and a wrong expectation fails.
    page = tmp_path / "page.md"
    page.write_text("```python\nprint(1 + 1)\n```\n\n```output\n2\n```\n"
                    "```nivorel fails\nschema S\n```\n", encoding="utf-8")
    pairs = paired(page.read_text())
    assert [(info, expected) for info, _, _, expected in pairs] == [
        ("python", "2\n"), ("nivorel fails", None)]
    page.write_text("```python\nprint(3)\n```\n```output\n2\n```\n", encoding="utf-8")
    with pytest.raises(AssertionError, match="printed output differs"):
        run_guide_file(page, root=tmp_path)
