#include "core/engine/query_plan/query_plan.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace nivorel::engine::query_plan {
namespace {

// Number of stored nodes of each label and stored edges of each type that
// the patterns name, counted in one pass over each list: the labels by the
// identity of the base's interned text, the types by their symbols.
struct BaseCounts {
  std::vector<const std::string*> labels;  // interned texts; null: no node has it
  std::vector<std::uint64_t> label_counts;
  std::vector<std::optional<graph::Sym>> types;
  std::vector<std::uint64_t> type_counts;
  std::uint64_t nodes = 0;

  BaseCounts(const graph::BeliefGraphInner& base, std::span<const ast::PatternItem> patterns)
      : nodes(base.node_count()) {
    const graph::StringTable& strings = base.strings();
    auto interned = [&](const std::string& text) -> const std::string* {
      auto sym = strings.find(text);
      return sym ? strings.shared(*sym).get() : nullptr;
    };
    for (const ast::PatternItem& p : patterns) {
      labels.push_back(interned(p.src.label));
      labels.push_back(interned(p.dst.label));
      types.push_back(strings.find(p.edge.ty));
    }
    label_counts.assign(labels.size(), 0);
    type_counts.assign(types.size(), 0);
    for (std::size_t i = 0; i < base.node_count(); ++i) {
      const std::string* label = base.node_at(i).label_shared().get();
      for (std::size_t k = 0; k < labels.size(); ++k) label_counts[k] += labels[k] == label ? 1 : 0;
    }
    for (std::size_t i = 0; i < base.edge_count(); ++i) {
      const graph::Sym type = base.stored_edge_at(i).type();
      for (std::size_t k = 0; k < types.size(); ++k) type_counts[k] += types[k] == type ? 1 : 0;
    }
  }
};

// A non-negative double to an unsigned count: fraction dropped, saturating.
std::uint64_t saturating_count(double f) {
  if (!(f > 0.0)) return 0;
  if (f >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(f);
}

}  // namespace

QueryPlan QueryPlan::make(std::span<const ast::PatternItem> patterns, const graph::BeliefGraph& g) {
  const BaseCounts base(g.base(), patterns);
  PatternCounts counts;
  counts.nodes = base.nodes;
  counts.edges = base.type_counts;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    counts.src_nodes.push_back(base.label_counts[2 * i]);
    counts.dst_nodes.push_back(base.label_counts[2 * i + 1]);
  }
  return from_counts(counts);
}

QueryPlan QueryPlan::from_counts(const PatternCounts& counts) {
  const double n = static_cast<double>(counts.nodes);
  std::vector<PatternSelectivity> sel;
  sel.reserve(counts.edges.size());
  for (std::size_t i = 0; i < counts.edges.size(); ++i) {
    std::uint64_t c = counts.edges[i];
    std::uint64_t estimate = 0;
    if (c != 0) {
      std::uint64_t l = counts.src_nodes[i];
      std::uint64_t m = counts.dst_nodes[i];
      double f = 0.0;
      if (l > 0 && m > 0) {
        f = static_cast<double>(c) * (static_cast<double>(l) / n) * (static_cast<double>(m) / n);
      }
      estimate = saturating_count(std::fmax(f, 1.0));
    }
    sel.push_back({i, estimate, static_cast<double>(estimate) + 0.001 * static_cast<double>(i)});
  }
  std::stable_sort(sel.begin(), sel.end(),
                   [](const PatternSelectivity& a, const PatternSelectivity& b) {
                     return a.score < b.score;
                   });
  QueryPlan plan;
  plan.order.reserve(sel.size());
  for (const PatternSelectivity& s : sel) plan.order.push_back(s.index);
  plan.selectivities = std::move(sel);
  return plan;
}

PatternKey PatternKey::from_patterns(std::span<const ast::PatternItem> patterns) {
  PatternKey key;
  key.items.reserve(patterns.size());
  for (const ast::PatternItem& p : patterns) {
    key.items.emplace_back(p.src.label, p.edge.ty, p.dst.label, p.edge.var);
  }
  return key;
}

std::size_t PatternKeyHash::operator()(const PatternKey& key) const noexcept {
  constexpr std::uint64_t kSeed = 0x517cc1b727220a95ULL;
  std::uint64_t h = 0;
  auto add = [&](std::uint64_t word) { h = (((h << 5) | (h >> 59)) ^ word) * kSeed; };
  auto add_text = [&](const std::string& s) {
    for (unsigned char c : s) add(c);
    add(0xff);  // separator: ("ab", "c") and ("a", "bc") differ
  };
  for (const auto& [src, ty, dst, var] : key.items) {
    add_text(src);
    add_text(ty);
    add_text(dst);
    add_text(var);
  }
  return static_cast<std::size_t>(h);
}

const QueryPlan& QueryPlanCache::get_or_create(std::span<const ast::PatternItem> patterns,
                                               const graph::BeliefGraph& g) {
  PatternKey key = PatternKey::from_patterns(patterns);
  auto it = plans_.find(key);
  if (it != plans_.end()) return it->second;
  return plans_.emplace(std::move(key), QueryPlan::make(patterns, g)).first->second;
}

}  // namespace nivorel::engine::query_plan
