#include "reference_query_plan.hpp"

#include <optional>
#include <string>
#include <vector>

namespace nivorel::engine::query_plan::reference {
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

}  // namespace

QueryPlan plan_by_scan(std::span<const ast::PatternItem> patterns, const graph::BeliefGraph& g) {
  const BaseCounts base(g.base(), patterns);
  PatternCounts counts;
  counts.nodes = base.nodes;
  counts.edges = base.type_counts;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    counts.src_nodes.push_back(base.label_counts[2 * i]);
    counts.dst_nodes.push_back(base.label_counts[2 * i + 1]);
  }
  return QueryPlan::from_counts(counts);
}

}  // namespace nivorel::engine::query_plan::reference
