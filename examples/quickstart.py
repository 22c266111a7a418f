"""A first look at nivorel: compile a small program, run its flow on the
program's evidence and on evidence added from Python, chain a second flow,
and look at the result as views, metrics and a pandas table."""
import nivorel

SOURCE = """
schema Social {
  node Person { age: Real }
  edge Knows { }
}

belief_model Beliefs on Social {
  node Person { age ~ Gaussian(mean = 40, precision = 0.01) }
  edge Knows { exist ~ Bernoulli(prior = 0.3) }
}

evidence Survey on Beliefs {
  observe edge Knows(Person("ana"), Person("ben")) present
  observe edge Knows(Person("ana"), Person("ben")) present
  observe edge Knows(Person("ben"), Person("cai")) present
  observe edge Knows(Person("cai"), Person("ana")) absent
  observe edge Knows(Person("ana"), Person("cai")) present
  observe Person("ana").age = 34 (precision = 4)
  observe Person("ben").age = 29 (precision = 1)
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
  graph g2 = g0 |> infer_beliefs
  graph best = select_model { g1, g2 } by edge_bic
  metric mean_age on best = nodes(Person) |> avg(by = E[node.age])
  metric people = nodes(Person) |> count()
  export best as "result"
  export_metric mean_age as "mean_age"
  export_metric people as "people"
}

flow FollowUp on Beliefs {
  import_metric mean_age as earlier
  graph again = from_graph "result"
  metric now on again = nodes(Person) |> avg(by = E[node.age])
  metric drift = now - earlier
  export_metric drift as "drift"
}
"""

program = nivorel.compile(SOURCE)
print(program)
print("flows:", program.get_flow_names())

ctx = nivorel.run_flow(program, "Main")
print(ctx)
print("metrics:", {name: round(value, 4) for name, value in sorted(ctx.metrics.items())})
for record in ctx.inference_diagnostics:
    print(f"  {record['graph']} {record['transform']}: {record['iterations_run']} iterations, "
          f"converged={record['converged']}")

result = ctx.get_graph("result")
for node in result.nodes("Person"):
    print(f"  {node.name}: age {node.E('age'):.2f} (variance {node.Var('age'):.2f})")
for edge in result.edges():
    print(f"  {edge.src_name} -{edge.type}-> {edge.dst_name}: p = {edge.prob:.3f}")

# Observations added at run time join the program's evidence on the same model.
extra = nivorel.Evidence("late_survey", "Beliefs")
extra.observe_numeric("Person", "cai", "age", 61)
extra.observe_edge("Person", "cai", "Knows", "Person", "ana", True)
updated = nivorel.run_flow_with_evidence(program, "Main", extra)
print("with runtime evidence:", {name: round(value, 4) for name, value in sorted(updated.metrics.items())})

# A second flow reads the first one's exports.
follow = nivorel.run_flow_with_context(program, "FollowUp", updated)
print("drift:", follow.get_metric("drift"))

try:
    nodes, edges = updated.get_graph("result").to_pandas()
except RuntimeError as error:  # pandas is optional
    print(error)
else:
    print(nodes.to_string(index=False))
    print(edges.to_string(index=False))

try:
    nivorel.compile("schema S")
except ValueError as error:
    print("a syntax error is reported as:")
    print(error)
