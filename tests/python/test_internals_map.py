"""docs/internals.md names the file of every hop of a run: each path it
names must exist, so that the map follows the tree when files move; and
its roads table names every road tag the code notes, each row in a file
its "chosen at" column names."""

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


# A road tag as the code notes it, outside comments: NIVOREL_ROAD("operation.road").
ROAD = re.compile(r'NIVOREL_ROAD\("([^"]+)"\)')
COMMENT = re.compile(r"//.*")


def noted_tags(paths=None):
    tags = set()
    for path in paths if paths is not None else (ROOT / "src").rglob("*.[ch]pp"):
        tags.update(ROAD.findall(COMMENT.sub("", path.read_text(encoding="utf-8"))))
    return sorted(tags)


def test_the_code_notes_road_tags():
    # The pattern finds what the code notes (code without tags would pass
    # the check below vacuously).
    assert "degree.counts" in noted_tags()


# A tag as the table writes it: `operation.road`.
TAG = re.compile(r"`([a-z][a-z-]*\.[a-z][a-z-]*)`")


def table_rows():
    """The cells of each row of the roads table, past its header."""
    text = MAP.read_text(encoding="utf-8")
    section = text.split("\n## The roads\n", 1)[1].split("\n## ", 1)[0]
    lines = [line for line in section.splitlines() if line.startswith("| ")]
    return [[cell.strip() for cell in line.strip().strip("|").split(" | ")] for line in lines[1:]]


def table_tags():
    return sorted({tag for row in table_rows() for cell in row for tag in TAG.findall(cell)})


def test_every_road_tag_is_in_the_table_and_every_table_tag_in_the_code():
    assert "where.narrowed-rows" in table_tags()
    noted, listed = set(noted_tags()), set(table_tags())
    assert sorted(noted - listed) == [], "tags the code notes that the roads table does not list"
    assert sorted(listed - noted) == [], "tags the roads table lists that no code notes"


def test_each_rows_tags_are_noted_in_a_file_its_chosen_at_column_names():
    rows = table_rows()
    assert all(len(row) == 4 for row in rows), "a row of the roads table without its four cells"
    misplaced = []
    for operation, roads, chosen_at, gives_up in rows:
        files = [ROOT / p for p in named_paths(chosen_at)]
        noted = set(noted_tags(files))
        misplaced += [(operation, tag) for tag in TAG.findall(roads + gives_up) if tag not in noted]
    assert "src/core/engine/rule_exec/pass/match_in_walk.cpp" in named_paths(
        next(row[2] for row in rows if "`where.in-walk`" in row[1]))
    assert misplaced == [], "tags not noted in a file their row's chosen at column names"
