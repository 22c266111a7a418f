// The variables of belief propagation and their unary potentials.
#include <algorithm>
#include <cmath>

#include "core/engine/belief_propagation/libm.hpp"
#include "core/engine/belief_propagation/loopy_bp.hpp"

namespace nivorel::engine::belief_propagation {

std::vector<EdgeVariable> collect_independent_edge_variables(const graph::BeliefGraph& graph) {
  const graph::BeliefGraphInner& base = graph.base();
  std::vector<EdgeVariable> out;
  out.reserve(base.edge_count());
  bool ascending = true;
  for (std::size_t pos = 0; pos < base.edge_count(); ++pos) {
    const graph::StoredEdge& e = base.stored_edge_at(pos);
    if (e.is_competing()) continue;
    const auto ind = *e.posterior().as_independent();
    if (!out.empty() && e.id < out.back().edge) ascending = false;
    out.push_back({e.id, e.src, e.dst, e.type(), ind.alpha, ind.beta});
  }
  // Bases built by counting hold edges in id order already; ids are unique,
  // so the sort leaves no tie to order.
  if (!ascending) {
    std::sort(out.begin(), out.end(),
              [](const EdgeVariable& a, const EdgeVariable& b) { return a.edge < b.edge; });
  }
  return out;
}

std::vector<StatePair> build_unary_log_potentials(std::span<const EdgeVariable> variables) {
  std::vector<StatePair> out;
  out.reserve(variables.size());
  for (const EdgeVariable& v : variables) {
    double a = std::fmax(v.alpha, 0.01);
    double b = std::fmax(v.beta, 0.01);
    double p = std::clamp(a / (b + a), 0.000001, 0.999999);
    out.push_back({lib_log(1.0 - p), lib_log(p)});
  }
  return out;
}

}  // namespace nivorel::engine::belief_propagation
