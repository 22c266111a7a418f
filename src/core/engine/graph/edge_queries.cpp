// Edge existence, competing groups, degrees, adjacency, weights.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/graph/messages.hpp"

namespace nivorel::engine::graph {

errors::ExecResult<double> BeliefGraph::prob_mean(EdgeId edge) const {
  auto p = get_edge_posterior_with_deltas(edge);
  if (!p) return util::fail(messages::missing_edge());
  return p->mean_probability(inner_->competing_groups());
}

const CompetingEdgeGroup* BeliefGraph::get_competing_group(NodeId source,
                                                           std::string_view edge_type) const {
  std::optional<CompetingGroupId> group;
  for (const GraphDelta& d : deltas_) {
    const auto* ins = d.get_if<GraphDelta::EdgeInsert>();
    if (!ins || ins->edge->src != source || *ins->edge->edge_type != edge_type) continue;
    if (const auto* comp = ins->edge->posterior.as_competing()) {
      group = comp->group;
      break;
    }
  }
  if (!group) {
    // Only the first stored edge of the pair decides.
    group = inner_->first_edge_group(source, edge_type);
    if (!group) return nullptr;
  }
  return inner_->competing_groups().find(*group);
}

std::optional<NodeId> BeliefGraph::winner(NodeId source, std::string_view edge_type,
                                          double epsilon) const {
  const CompetingEdgeGroup* g = get_competing_group(source, edge_type);
  if (!g) return std::nullopt;
  // The mean probabilities, computed as mean_probabilities() does, without
  // building the list.
  auto c = g->posterior.concentrations();
  if (c.empty()) return std::nullopt;
  double sum = 0.0;
  for (double v : c) sum += std::fmax(v, 0.01);
  auto p = [&](std::size_t j) { return std::fmax(c[j], 0.01) / sum; };
  std::size_t w = 0;
  double pw = p(0);
  for (std::size_t j = 1; j < c.size(); ++j) {
    double pj = p(j);
    if (pj >= pw) {  // ties go to the later category
      w = j;
      pw = pj;
    }
  }
  std::size_t near = 0;
  for (std::size_t j = 0; j < c.size(); ++j) {
    if (std::fabs(p(j) - pw) < epsilon) ++near;
  }
  if (near > 1) return std::nullopt;
  auto cats = g->categories();
  if (w >= cats.size()) return std::nullopt;
  return cats[w];
}

std::size_t BeliefGraph::degree_outgoing(NodeId node, double min_prob) const {
  const BeliefGraphInner& base = *inner_;
  const CompetingGroupTable& groups = base.competing_groups();
  auto counts = [&](EdgeId id) {
    auto post = get_edge_posterior_with_deltas(id);
    if (!post) return false;
    auto prob = post->mean_probability(groups);
    return (prob ? *prob : 0.0) >= min_prob;
  };
  // Pending insertions decide the source of their ids (the newest wins).
  util::SmallVector<EdgeId, 8> pending_ids;
  for (std::size_t i = deltas_.size(); i-- > 0;) {
    const auto* ins = deltas_[i].get_if<GraphDelta::EdgeInsert>();
    if (!ins || std::find(pending_ids.begin(), pending_ids.end(), ins->id) != pending_ids.end()) {
      continue;
    }
    pending_ids.push_back(ins->id);
  }
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < base.edge_count(); ++pos) {
    const StoredEdge& e = base.edges_[pos];
    if (e.src != node) continue;
    if (!pending_ids.empty() &&
        std::find(pending_ids.begin(), pending_ids.end(), e.id) != pending_ids.end()) {
      continue;
    }
    if (counts(e.id)) ++count;
  }
  for (EdgeId id : pending_ids) {
    if (pending_edge(id)->src == node && counts(id)) ++count;
  }
  return count;
}

namespace {

// (source, type symbol) of a stored edge and its id.
struct AdjacencyEntry {
  std::uint64_t key;
  EdgeId id;
};

bool entry_less(const AdjacencyEntry& a, const AdjacencyEntry& b) {
  return a.key != b.key ? a.key < b.key : a.id < b.id;
}

// Sorts by (key, id). Keys put the source in the high word, so a counting
// sort by source (ids are dense in practice) does most of the work in linear
// time; the few edges of one source are then ordered by type and id.
void sort_entries(std::vector<AdjacencyEntry>& entries) {
  std::uint32_t max_src = 0;
  for (const AdjacencyEntry& e : entries) {
    max_src = std::max(max_src, static_cast<std::uint32_t>(e.key >> 32));
  }
  if (std::uint64_t{max_src} > 4 * std::uint64_t{entries.size()} + 1024) {
    std::sort(entries.begin(), entries.end(), entry_less);
    return;
  }
  std::vector<std::uint32_t> start(std::size_t{max_src} + 2, 0);
  for (const AdjacencyEntry& e : entries) ++start[(e.key >> 32) + 1];
  for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<AdjacencyEntry> sorted(entries.size());
  for (const AdjacencyEntry& e : entries) sorted[start[e.key >> 32]++] = e;
  entries.swap(sorted);
  // Now start[s] is the end of source s's run.
  std::size_t begin = 0;
  for (std::size_t s = 0; s + 1 < start.size(); ++s) {
    std::size_t end = start[s];
    if (end - begin > 1) std::sort(entries.begin() + begin, entries.begin() + end, entry_less);
    begin = end;
  }
}

}  // namespace

AdjacencyMap BeliefGraph::adjacency_outgoing_by_type() const {
  const BeliefGraphInner& base = *inner_;
  // Sort (source, type symbol, id) triples of the stored edges: each run is
  // one list, already ascending. Cheaper than hashing texts per edge.
  std::vector<AdjacencyEntry> entries;
  entries.reserve(base.edge_count());
  for (std::size_t pos = 0; pos < base.edge_count(); ++pos) {
    const StoredEdge& e = base.edges_[pos];
    entries.push_back({FirstEdgeIndex::key(e.src, e.type()), e.id});
  }
  sort_entries(entries);
  // One list per run of equal keys.
  std::vector<std::uint32_t> run_begin;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i == 0 || entries[i].key != entries[i - 1].key) {
      run_begin.push_back(static_cast<std::uint32_t>(i));
    }
  }
  const std::size_t runs = run_begin.size();
  run_begin.push_back(static_cast<std::uint32_t>(entries.size()));
  AdjacencyMap out;
  out.reserve(runs);  // no rehash below
  // Insert in bucket order: consecutive insertions then touch neighbouring
  // buckets and the node inserted just before, instead of a random bucket
  // and a random node each (the map's content is the same either way).
  struct Run {
    AdjacencyKey key;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
  };
  std::vector<std::uint32_t> bucket(runs);
  std::vector<std::uint32_t> by_bucket(out.bucket_count() + 1, 0);
  for (std::size_t r = 0; r < runs; ++r) {
    std::uint64_t key = entries[run_begin[r]].key;
    AdjacencyKey k{NodeId(static_cast<std::uint32_t>(key >> 32)),
                   base.strings().shared(static_cast<Sym>(key & 0xffffffffu))};
    bucket[r] = static_cast<std::uint32_t>(out.bucket(k));
    ++by_bucket[bucket[r] + 1];
  }
  for (std::size_t b = 1; b < by_bucket.size(); ++b) by_bucket[b] += by_bucket[b - 1];
  std::vector<Run> ordered(runs);
  for (std::size_t r = 0; r < runs; ++r) {
    std::uint64_t key = entries[run_begin[r]].key;
    Run& slot = ordered[by_bucket[bucket[r]]++];
    slot.key = AdjacencyKey{NodeId(static_cast<std::uint32_t>(key >> 32)),
                            base.strings().shared(static_cast<Sym>(key & 0xffffffffu))};
    slot.begin = run_begin[r];
    slot.end = run_begin[r + 1];
  }
  bucket = {};
  by_bucket = {};
  constexpr std::size_t kAhead = 8;  // runs whose edge ids are fetched early
  for (std::size_t k = 0; k < runs; ++k) {
    if (k + kAhead < runs) __builtin_prefetch(&entries[ordered[k + kAhead].begin]);
    Run& run = ordered[k];
    EdgeIdList ids;
    for (std::uint32_t i = run.begin; i < run.end; ++i) ids.push_back(entries[i].id);
    out.emplace(std::move(run.key), std::move(ids));
  }
  bool pending = false;
  for (const GraphDelta& d : deltas_) {
    const auto* ins = d.get_if<GraphDelta::EdgeInsert>();
    if (!ins || base.has_edge(ins->id)) continue;
    out[AdjacencyKey{ins->edge->src, ins->edge->edge_type}].push_back(ins->id);
    pending = true;
  }
  if (pending) {
    for (auto& [key, ids] : out) std::sort(ids.begin(), ids.end());
  }
  return out;
}

errors::ExecResult<GaussianPosterior> BeliefGraph::edge_weight_posterior(EdgeId edge) const {
  if (!this->edge(edge)) return util::fail(messages::missing_edge());
  const GaussianPosterior* w = inner_->edge_weight(edge);
  if (!w) return util::fail(messages::no_weight_posterior(edge));
  return *w;
}

errors::ExecResult<double> BeliefGraph::edge_weight_expectation(EdgeId edge) const {
  NIVOREL_ASSIGN_OR_RETURN(auto w, edge_weight_posterior(edge));
  return w.mean;
}

}  // namespace nivorel::engine::graph
