"""Comparing two candidate graphs with model selection.

Two graphs are built from the same evidence: the observed one and one
smoothed by belief propagation. select_model scores both by edge BIC (and by
edge AIC) and keeps the better one. Candidates must have the same total of
edge pseudo-counts; a pruned graph has fewer edges and cannot be compared with
the full one, which the last part shows."""
import nivorel

SOURCE = """
schema Social {
  node Person { }
  edge Knows { }
}

belief_model Beliefs on Social {
  node Person { }
  edge Knows { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}

evidence Survey on Beliefs {
  Knows(Person -> Person) {
    ana -> ben; ana -> ben; ana -> cai; ana -> dee;
    ben -> cai; ben -> cai; cai -> dee;
    dee -/> ana; eli -/> ana; eli -/> ben; eli -/> cai
  }
}

flow Compare on Beliefs {
  graph observed = from_evidence Survey
  graph smoothed = observed |> infer_beliefs
  graph by_bic = select_model { observed, smoothed } by edge_bic
  graph by_aic = select_model { observed, smoothed } by edge_aic
  export observed as "observed"
  export smoothed as "smoothed"
  export by_bic as "by_bic"
  export by_aic as "by_aic"
}

flow Pruned on Beliefs {
  graph observed = from_evidence Survey
  graph pruned = observed |> prune_edges Knows where prob(edge) < 0.5
  graph best = select_model { observed, pruned } by edge_bic
}
"""


def fingerprint(graph):
    """The edge probabilities of a graph, rounded: equal for equal graphs."""
    return tuple(round(edge.prob, 9) for edge in graph.edges())


def main():
    program = nivorel.compile(SOURCE)
    ctx = nivorel.run_flow(program, "Compare")
    candidates = {name: fingerprint(ctx.get_graph(name)) for name in ("observed", "smoothed")}
    for criterion in ("by_bic", "by_aic"):
        chosen = fingerprint(ctx.get_graph(criterion))
        # The flow stores the winner's graph, not its name: find it among the candidates.
        winner = [name for name, probs in candidates.items() if probs == chosen]
        print(f"{criterion}: {winner[0]}")
    for edge in ctx.get_graph("smoothed").edges():
        print(f"  {edge.src_name} -> {edge.dst_name}: p = {edge.prob:.3f}")
    try:
        nivorel.run_flow(program, "Pruned")
    except ValueError as error:
        print("pruned candidate refused:", error)


if __name__ == "__main__":
    main()
