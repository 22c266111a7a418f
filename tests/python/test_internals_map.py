"""docs/internals.md names the file of every hop of a run: each path it
names must exist, so that the map follows the tree when files move."""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
MAP = ROOT / "docs" / "internals.md"

# A code span that starts with a top folder of the repository.
PATH = re.compile(r"`((?:src|tests|scripts|bench|docs|examples)/[^`\s]*)`")


def named_paths(text):
    return sorted(set(PATH.findall(text)))


def test_the_map_names_paths():
    # The pattern finds what the page names (a page without paths would pass
    # the check below vacuously).
    assert "src/core/engine/flow_exec/run_flow.cpp" in named_paths(MAP.read_text(encoding="utf-8"))


def test_every_path_the_map_names_exists():
    missing = [p for p in named_paths(MAP.read_text(encoding="utf-8")) if not (ROOT / p).exists()]
    assert missing == []
