"""A social network loaded from CSV files through runtime Evidence.

people.csv holds one row per person (name, age); friendships.csv one row per
survey answer (source, target, seen = yes/no). The rows become observations
of an Evidence object, which joins the program's (empty) evidence block on
the same belief model when the flow runs."""
import csv
import pathlib

import nivorel

HERE = pathlib.Path(__file__).resolve().parent

SOURCE = """
schema Social {
  node Person { age: Real }
  edge Knows { }
}

belief_model Beliefs on Social {
  node Person { age ~ Gaussian(mean = 40, precision = 0.01) }
  edge Knows { exist ~ Bernoulli(prior = 0.3, pseudo_count = 2) }
}

// Runtime evidence on Beliefs is added to every block declared on Beliefs.
evidence Survey on Beliefs { }

rule older_friends on Beliefs {
  pattern (a:Person)-[k:Knows]->(b:Person)
  where prob(k) > 0.5 and prob(a.age > b.age) > 0.8
  action { non_bayesian_nudge b.age to E[a.age] variance = increase }
}

flow Main on Beliefs {
  graph observed = from_evidence Survey
  graph nudged = observed |> apply_rule older_friends
  metric people = nodes(Person) |> count()
  metric mean_age = nodes(Person) |> avg(by = E[node.age])
  metric links = avg_degree(Person, Knows, min_prob = 0.5)
  export nudged as "network"
}
"""


def load_evidence(people_csv, friendships_csv):
    evidence = nivorel.Evidence("survey", "Beliefs")
    with open(people_csv, newline="") as f:
        for row in csv.DictReader(f):
            evidence.observe_numeric("Person", row["name"], "age", float(row["age"]))
    with open(friendships_csv, newline="") as f:
        for row in csv.DictReader(f):
            evidence.observe_edge("Person", row["source"], "Knows", "Person", row["target"],
                                  row["seen"].strip().lower() == "yes")
    return evidence


def main():
    program = nivorel.compile(SOURCE)
    evidence = load_evidence(HERE / "people.csv", HERE / "friendships.csv")
    ctx = nivorel.run_flow_with_evidence(program, "Main", evidence)

    print("metrics:", {name: round(value, 3) for name, value in sorted(ctx.metrics.items())})
    network = ctx.get_graph("network")
    for node in network.nodes("Person"):
        print(f"  {node.name:>4}: age {node.E('age'):6.2f} +/- {node.Var('age') ** 0.5:.2f}")
    likely = [(e.src_name, e.dst_name, round(e.prob, 3)) for e in network.edges("Knows") if e.prob >= 0.5]
    print("likely friendships:", likely)

    try:
        nodes, edges = network.to_pandas()
    except RuntimeError as error:  # pandas is optional
        print(error)
        return
    names = {node.id: node.name for node in network.nodes()}
    edges["source"] = edges["src"].map(names)
    edges["target"] = edges["dst"].map(names)
    print(edges[["source", "target", "prob"]].sort_values("prob", ascending=False).to_string(index=False))


if __name__ == "__main__":
    main()
