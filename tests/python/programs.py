"""The programs the tests compile, read from tests/programs/flows.nv (the
C++ suite reads the same file; its header says how sections are cut)."""

from pathlib import Path

PROGRAMS_FILE = Path(__file__).resolve().parent.parent / "programs" / "flows.nv"


def read_sections(path):
    """Every section of `path`, by name."""
    sections = {}
    lines = None
    for line in path.read_text(encoding="utf-8").split("\n"):
        if line.startswith("// == "):
            lines = sections.setdefault(line[len("// == "):].strip(), [])
        elif lines is not None:
            lines.append(line)
    texts = {}
    for name, body in sections.items():
        while body and (not body[-1].strip() or body[-1].lstrip().startswith("//")):
            body.pop()
        texts[name] = "\n" + "".join(line + "\n" for line in body)
    return texts


_SECTIONS = read_sections(PROGRAMS_FILE)

# Flows with evidence on two models, rules, belief propagation, metrics and
# exports (the `program` fixture compiles it).
SOCIAL = _SECTIONS["social"]
# One schema, one belief model, one evidence block and two flows.
TWO_FLOWS = _SECTIONS["two_flows"]
