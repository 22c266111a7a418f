import pytest

import nivorel
import programs


@pytest.fixture(scope="session")
def two_flows():
    """The source of programs.TWO_FLOWS: one schema, one belief model, one
    evidence block and two flows."""
    return programs.TWO_FLOWS


@pytest.fixture(scope="session")
def program():
    """The compiled program of programs.SOCIAL: flows with evidence on two
    models, rules, belief propagation, metrics and exports."""
    return nivorel.compile(programs.SOCIAL)
