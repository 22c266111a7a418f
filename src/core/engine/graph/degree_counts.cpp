#include "core/engine/graph/degree_counts.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <span>

#include "core/engine/run_limits/run_limits.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::graph {

namespace {

// An edge's mean probability read through the log; NaN without a
// posterior, 0.0 when the probability cannot be computed.
double probability(const BeliefGraph& graph, const CompetingGroupTable& groups, EdgeId id) {
  double p = std::numeric_limits<double>::quiet_NaN();
  if (std::optional<EdgePosterior> post = graph.get_edge_posterior_with_deltas(id)) {
    auto mean = post->mean_probability(groups);
    p = mean ? *mean : 0.0;
  }
  return p;
}

// Calls f(src, p) for every edge as degree_outgoing counts it: its source
// and mean probability. A stored edge counts under its stored source unless
// a pending insertion of its id exists; a pending insertion counts under
// the source of the newest insertion of that id. An untouched stored edge's
// probability is read from its record. Polls once per edge; false when the
// run was stopped (the walk then ends where it is).
template <class F>
[[nodiscard]] bool for_each_edge(const BeliefGraph& graph, F&& f) {
  const BeliefGraphInner& base = graph.base();
  const CompetingGroupTable& groups = base.competing_groups();
  std::span<const GraphDelta> deltas = graph.deltas();
  struct Pending {
    NodeId src;
    EdgeId id;
  };
  std::vector<Pending> pending;  // the newest insertion of each id
  for (std::size_t i = deltas.size(); i-- > 0;) {
    const auto* ins = deltas[i].get_if<GraphDelta::EdgeInsert>();
    if (ins && std::none_of(pending.begin(), pending.end(), [&](const Pending& p) { return p.id == ins->id; })) {
      pending.push_back({ins->edge->src, ins->id});
    }
  }
  const std::vector<std::uint32_t> touched = graph.overridden_edges();
  run_limits::Poller poll;
  for (const Pending& p : pending) {
    if (poll.stop_requested()) return false;
    f(p.src, probability(graph, groups, p.id));
  }
  for (std::size_t pos = 0; pos < base.edge_count(); ++pos) {
    if (poll.stop_requested()) return false;
    const StoredEdge& e = base.stored_edge_at(pos);
    if (touched.empty() || !std::binary_search(touched.begin(), touched.end(), e.id.value)) {
      auto mean = e.mean_probability(groups);
      f(e.src, mean ? *mean : 0.0);
    } else if (std::none_of(pending.begin(), pending.end(), [&](const Pending& p) { return p.id == e.id; })) {
      f(e.src, probability(graph, groups, e.id));
    }
  }
  return true;
}

}  // namespace

void DegreeCounts::bind(const BeliefGraph& graph) {
  std::span<const GraphDelta> deltas = graph.deltas();
  base_ = &graph.base();
  deltas_ = deltas.data();
  delta_count_ = deltas.size();
  std::vector<PendingEdge> pending;
  for (const GraphDelta& d : deltas) {
    if (const auto* ins = d.get_if<GraphDelta::EdgeInsert>()) {
      pending.push_back({ins->id, ins->edge});
    } else if (const auto* ep = d.get_if<GraphDelta::EdgePosterior>()) {
      pending.push_back({ep->edge, nullptr, std::bit_cast<std::uint64_t>(ep->new_posterior.alpha),
                         std::bit_cast<std::uint64_t>(ep->new_posterior.beta)});
    }
  }
  const std::uint64_t stamp = graph.base().edges_stamp();
  if (stamp == stamp_ && pending == pending_) {
    if (counts_built_ || rows_built_) NIVOREL_ROAD("degree.reused");
    return;
  }
  stamp_ = stamp;
  pending_ = std::move(pending);
  counts_built_ = false;
  counts_.clear();
  rows_built_ = false;
  row_start_.clear();
  probabilities_.clear();
}

errors::ExecResult<void> DegreeCounts::build_counts(const BeliefGraph& graph, double min_prob) {
  NIVOREL_ROAD("degree.counts");
  counts_.clear();
  const bool walked = for_each_edge(graph, [&](NodeId src, double p) {
    if (src.value >= counts_.size()) counts_.resize(std::size_t{src.value} + 1, 0);
    // NaN (no posterior) never counts, whatever min_prob is.
    if (p >= min_prob) ++counts_[src.value];
  });
  if (!walked) {
    counts_.clear();
    return util::fail(run_limits::interrupted());
  }
  counts_built_ = true;
  counts_min_prob_ = std::bit_cast<std::uint64_t>(min_prob);
  return {};
}

// Outgoing rows by source: one walk to count, one to place.
errors::ExecResult<void> DegreeCounts::build_rows(const BeliefGraph& graph) {
  NIVOREL_ROAD("degree.rows");
  std::vector<std::uint32_t> count;
  const bool counted = for_each_edge(graph, [&](NodeId src, double) {
    if (src.value >= count.size()) count.resize(std::size_t{src.value} + 1, 0);
    ++count[src.value];
  });
  if (!counted) return util::fail(run_limits::interrupted());
  const std::size_t rows = count.size();
  row_start_.assign(rows + 1, 0);
  for (std::size_t r = 0; r < rows; ++r) row_start_[r + 1] = row_start_[r] + count[r];
  probabilities_.assign(row_start_.back(), 0.0);
  std::vector<std::uint32_t> fill(row_start_.begin(), row_start_.end() - (rows == 0 ? 0 : 1));
  const bool placed = for_each_edge(graph, [&](NodeId src, double p) { probabilities_[fill[src.value]++] = p; });
  if (!placed) {
    row_start_.clear();
    probabilities_.clear();
    return util::fail(run_limits::interrupted());
  }
  rows_built_ = true;
  return {};
}

errors::ExecResult<std::size_t> DegreeCounts::answer(const BeliefGraph& graph, NodeId node, double min_prob) {
  if (!asked_about(graph)) bind(graph);
  if (!counts_built_) NIVOREL_TRY(build_counts(graph, min_prob));
  if (std::bit_cast<std::uint64_t>(min_prob) == counts_min_prob_) {
    return node.value < counts_.size() ? std::size_t{counts_[node.value]} : std::size_t{0};
  }
  if (!rows_built_) NIVOREL_TRY(build_rows(graph));
  if (static_cast<std::size_t>(node.value) + 1 >= row_start_.size()) return std::size_t{0};
  std::size_t count = 0;
  for (std::uint32_t i = row_start_[node.value]; i < row_start_[node.value + 1]; ++i) {
    // NaN (no posterior) never counts, whatever min_prob is.
    if (probabilities_[i] >= min_prob) ++count;
  }
  return count;
}

}  // namespace nivorel::engine::graph
