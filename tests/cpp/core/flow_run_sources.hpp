// Programs the flow-run tests compile.
#pragma once

#include <string>

namespace nivorel::engine::flow_exec::testing {

inline const std::string kModel = R"(
schema S {
  node P { x: Real }
  edge K { }
}
belief_model M on S {
  node P { x ~ Gaussian(prior_mean = 0, prior_precision = 1) }
  edge K { exist ~ Bernoulli(prior = 0.5, pseudo_count = 2) }
}
evidence ev on M {
  observe edge K(P("a"), P("b")) present
  observe edge K(P("a"), P("c")) present
  observe edge K(P("b"), P("c")) absent
  observe edge K(P("c"), P("a")) absent
  observe edge K(P("c"), P("a")) absent
  observe P["a"].x = 2
}
evidence other on M {
  observe edge K(P("a"), P("b")) absent
}
rule lift on M { (a:P)-[e:K]->(b:P) where prob(e) > 0.5 => { b.x ~= 3 (precision = 2) } }
rule nudge on M { for (v: P) => { non_bayesian_nudge v.x to E[v.x] + 1 } }
)";

// Evidence, a ruleset, a snapshot, pruning, belief propagation, a model
// selection, metrics and exports.
inline const std::string kMainFlow = R"(
flow Main on M {
  graph g0 = from_evidence ev
  graph g1 = g0 |> apply_ruleset { lift, nudge } |> snapshot "after_rules"
                |> prune_edges K where prob(edge) < 0.3 |> infer_beliefs
  graph g2 = g0 |> prune_edges K where 1 > 2 |> apply_ruleset { lift } |> infer_beliefs
  graph g3 = g0 |> infer_beliefs
  graph best = select_model { g2, g3 } by edge_bic
  metric n = nodes(P) |> count()
  metric total on g1 = nodes(P) |> sum(by = E[node.x])
  export best as "best"
  export g0 as "raw"
  export_metric n as "count"
  export_metric total as "total"
}
)";

// Runs after Main, with Main's result as the prior.
inline const std::string kChainedFlows = R"(
flow Next on M {
  import_metric count as c
  graph h = from_graph "best"
  graph s = from_graph "after_rules"
  metric m = c + 1
  export_metric m as "count"
}
)";

inline const std::string kNoGraphFlows = R"(
flow Empty on M { }
flow OnlyMetric on M { metric m = 1 }
flow OnlyImport on M { import_metric count as c }
flow OnlyMetricExport on M { export_metric m as "m" }
)";

// Two flows, two evidence blocks and two rules of one name each.
inline const std::string kDuplicates = R"(
evidence twice on M { observe edge K(P("a"), P("b")) present }
evidence twice on M { observe edge K(P("a"), P("b")) present observe edge K(P("b"), P("c")) present }
rule set_x on M { for (v: P) => { non_bayesian_nudge v.x to 100 } }
rule set_x on M { for (v: P) => { non_bayesian_nudge v.x to 5 } }
flow Dup on M {
  graph g = from_evidence twice
  graph h = g |> apply_rule set_x
  export g as "first"
}
flow Dup on M {
  graph g = from_evidence twice
  export g as "second"
}
)";

}  // namespace nivorel::engine::flow_exec::testing
