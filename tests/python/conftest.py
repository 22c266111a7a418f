import pytest

import nivorel
import programs

# A small program that compiles: one schema, one belief model, one evidence
# block and two flows.
SOURCE = """
schema Social {
  node Person { score: Real }
  edge Knows { }
}
belief_model Trust on Social {
  node Person { score ~ Gaussian(mean = 0, precision = 1) }
  edge Knows { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}
evidence Seen on Trust {
  observe Person["ann"].score = 1.5
  observe edge Knows(Person["ann"], Person["bob"]) present
}
flow Second on Trust {
  graph g = from_evidence Seen
  export g as "out"
}
flow First on Trust {
  graph g = from_evidence Seen
}
"""


@pytest.fixture(scope="session")
def source():
    return SOURCE


@pytest.fixture(scope="session")
def program():
    """The compiled program of programs.SOURCE: flows with evidence on two
    models, rules, belief propagation, metrics and exports."""
    return nivorel.compile(programs.SOURCE)
