"""Programs the flow tests compile."""

MODEL = """
schema Social {
  node Person { score: Real age: Real }
  node Team { size: Real }
  edge Knows { }
  edge Joins { }
}
belief_model Trust on Social {
  node Person {
    score ~ Gaussian(prior_mean = 0, prior_precision = 1)
    age ~ Gaussian(prior_mean = 30, prior_precision = 4)
  }
  node Team { size ~ Gaussian(prior_mean = 10, prior_precision = 4) }
  edge Knows { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
  edge Joins { exist ~ Categorical(group_by = source, prior = uniform, pseudo_count = 2) }
}
belief_model Doubt on Social {
  node Person {
    score ~ Gaussian(prior_mean = 5, prior_precision = 1)
    age ~ Gaussian(prior_mean = 30, prior_precision = 4)
  }
  node Team { size ~ Gaussian(prior_mean = 10, prior_precision = 4) }
  edge Knows { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
  edge Joins { exist ~ Categorical(group_by = source, prior = uniform, pseudo_count = 2) }
}
evidence Seen on Trust {
  observe Person["ann"].score = 1.5
  observe edge Knows(Person["ann"], Person["bob"]) present
  observe edge Knows(Person["bob"], Person["cy"]) absent
  observe edge Joins(Person["ann"], Team["red"]) chosen
  observe edge Joins(Person["ann"], Team["blue"]) unchosen
  observe edge Joins(Person["bob"], Team["red"]) unchosen
  observe edge Joins(Person["bob"], Team["blue"]) unchosen
}
evidence Also on Trust {
  observe Person["dee"].score = 2
}
evidence Elsewhere on Doubt {
  observe Person["eve"].score = 4
}
evidence Blank on Trust { }
rule lift on Trust { (a:Person)-[e:Knows]->(b:Person) where prob(e) > 0.5 => { b.score ~= 3 (precision = 2) } }
rule drop on Trust { (a:Person)-[e:Knows]->(b:Person) where prob(e) < 0.5 => { delete e (confidence = high) } }
rule grow on Trust { for (v: Person) => { non_bayesian_nudge v.score to E[v.score] + 1 } mode: fixpoint }
"""

FLOWS = """
flow Main on Trust {
  graph g = from_evidence Seen
  graph h = g |> apply_rule lift |> infer_beliefs |> apply_rule drop |> infer_beliefs
  metric n = nodes(Person) |> count()
  metric total on h = nodes(Person) |> sum(by = E[node.score])
  export h as "out"
  export g as "raw"
  export_metric n as "people"
  export_metric total as "n"
}
flow Next on Trust {
  import_metric people as c
  graph k = from_graph "out"
  metric m = c + 1
  export k as "again"
  export_metric m as "people"
}
flow Mixed on Trust {
  graph a = from_evidence Seen
  graph b = from_evidence Also
  graph c = from_evidence Elsewhere
  export a as "a"
  export b as "b"
  export c as "c"
}
flow Forever on Trust {
  graph g = from_evidence Seen
  graph h = g |> apply_rule grow
  export h as "h"
}
flow Nothing on Trust { }
flow Bare on Trust {
  graph g = from_evidence Blank
  export g as "g"
}
"""

SOURCE = MODEL + FLOWS
