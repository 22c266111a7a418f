"""A first look at nivorel: compile a small program and look at what it holds,
then see how a mistake in the source is reported."""
import nivorel

SOURCE = """
schema Social {
  node Person { age: Real; }
  edge Knows { }
}

belief_model Beliefs on Social {
  node Person { age ~ Gaussian(mean = 40, precision = 0.01) }
  edge Knows { exist ~ Bernoulli(prior = 0.3) }
}

evidence Survey on Beliefs {
  observe edge Knows(Person("ana"), Person("ben")) present
  observe Person("ana").age = 34 (precision = 4)
}

rule older_friends on Beliefs {
  pattern (a:Person)-[k:Knows]->(b:Person)
  where prob(a.age > b.age) > 0.8
  action { non_bayesian_nudge b.age to E[a.age] variance = preserve }
  mode: for_each
}

flow Main on Beliefs {
  graph g0 = from_evidence Survey
  graph g1 = g0 |> apply_rule older_friends |> infer_beliefs
  metric mean_age = nodes(Person) |> avg(by = E[node.age])
  export g1 as "result"
  export_metric mean_age as "mean_age"
}
"""

program = nivorel.compile(SOURCE)
print(program)
print("flows:", program.get_flow_names())
print("belief models:", program.get_belief_model_names())

try:
    nivorel.compile(SOURCE.replace("prior = 0.3", "prior = 1.3"))
except ValueError as error:
    print("a prior outside (0, 1) is reported as:")
    print(" ", error)

try:
    nivorel.compile("schema S")
except ValueError as error:
    print("a syntax error is reported as:")
    print(error)
