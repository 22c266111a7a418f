// Steps 1 and 2 of a build: the nodes the observations name, in byte-wise
// (node type, label) order, created with the attribute priors, instance name
// and correlations their type declares.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <utility>

#include "core/engine/evidence/build_state.hpp"
#include "core/engine/evidence/messages.hpp"
#include "core/engine/run_limits/polled_sort.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "util/road_counts.hpp"
#include "frontend/ast/debug_print.hpp"

namespace nivorel::engine::evidence::detail {

namespace {

// Looks up a chunk of pairs at a time: every key of a chunk made first,
// then the chunk numbered in one batch (LabelTable::number_all), so that
// the cache misses of a chunk overlap instead of following each other.
// Types are still numbered, and nodes still added, in order of first
// mention.
constexpr std::size_t kChunk = 256;

// The block's own observations (false when a stop cut it short).
bool collect_program_nodes(BuildState& s, run_limits::Poller& poll) {
  const std::span<const ast::ObserveStmt> observations = s.observations.first();
  const std::size_t n = observations.size();
  LabelTable& table = s.nodes.own();
  std::array<const ast::NodeRef*, 2 * kChunk> refs{};
  std::array<LabelTable::Key, 2 * kChunk> keys{};
  std::array<std::uint32_t, 2 * kChunk> numbers{};
  for (std::size_t first = 0; first < n; first += kChunk) {
    const std::size_t count = std::min(kChunk, n - first);
    if (poll.stop_requested(count)) return false;
    std::size_t k = 0, bytes = 0;
    for (std::size_t c = 0; c < count; ++c) {
      s.observations.prefetch(first + c + 8);
      const ast::NodeRef** at = &refs[2 * c];
      observations[first + c].visit(util::Overloaded{
          [&](const ast::ObserveStmt::Edge& o) { at[0] = &o.src, at[1] = &o.dst; },
          [&](const ast::ObserveStmt::EdgeWeight& o) { at[0] = &o.src, at[1] = &o.dst; },
          [&](const ast::ObserveStmt::Attribute& o) { at[0] = &o.node, at[1] = nullptr; },
      });
      for (unsigned which = 0; which < 2; ++which) {
        if (!at[which]) continue;
        LabelTable::key(s.nodes.type_number(at[which]->node_type), at[which]->label, keys[k++]);
        bytes += at[which]->label.size();
      }
    }
    table.reserve_more(k, bytes);
    table.number_all(std::span<const LabelTable::Key>(keys.data(), k), numbers.data());
    std::size_t r = 0;
    for (std::size_t c = 0; c < 2 * count; ++c) {
      if (refs[c]) s.refs[2 * first + c] = numbers[r++];
    }
  }
  return true;
}

// The runtime observations, settled first. Without observations of the
// block's own (a runtime evidence block is mostly empty) the index is
// empty, and looking the store's nodes up would number them exactly as the
// store does: they are distinct pairs, each new when reached. So the index
// reads the store's table as it is, and the records' node numbers are the
// index's.
//
// Otherwise each store node is looked up once, in the store's order, and
// every record's references are translated through that list. A store
// node is first mentioned by the first record that names it, so nodes are
// still added in order of first mention.
void collect_added_nodes(BuildState& s, run_limits::Poller& poll) {
  const RuntimeObservations* added = s.observations.added();
  if (!added || !added->settle(poll)) return;
  const std::size_t count = added->node_count();
  std::uint32_t* refs = s.refs.data() + 2 * s.observations.first().size();
  if (s.nodes.size() == 0 && NIVOREL_ROAD_OPEN("evidence-nodes.store")) {
    NIVOREL_ROAD("evidence-nodes.store");
    s.nodes.use_store(*added);
    for (const RuntimeObservations::Record& r : added->records()) {
      refs[0] = r.node;
      refs[1] = r.is_edge() ? r.dst() : kNone;
      refs += 2;
    }
    return;
  }
  NIVOREL_ROAD("evidence-nodes.looked-up");
  LabelTable& table = s.nodes.own();
  // The index's type number by the store's text number, each text once.
  std::vector<std::uint32_t> type_of_text(added->text_count(), kNone);
  std::vector<std::uint32_t> number(count);
  std::array<LabelTable::Key, kChunk> keys{};
  for (std::size_t first = 0; first < count; first += kChunk) {
    const std::size_t chunk = std::min(kChunk, count - first);
    if (poll.stop_requested(chunk)) return;
    std::size_t bytes = 0;
    for (std::size_t c = 0; c < chunk; ++c) {
      const auto n = static_cast<std::uint32_t>(first + c);
      const std::uint32_t text = added->nodes().type_of(n);
      if (type_of_text[text] == kNone) type_of_text[text] = s.nodes.type_number(added->text(text));
      LabelTable::key(type_of_text[text], added->node_label(n), keys[c]);
      bytes += keys[c].label.size();
    }
    table.reserve_more(chunk, bytes);
    table.number_all(std::span<const LabelTable::Key>(keys.data(), chunk), number.data() + first);
  }
  for (const RuntimeObservations::Record& r : added->records()) {
    refs[0] = number[r.node];
    refs[1] = r.is_edge() ? number[r.dst()] : kNone;
    refs += 2;
  }
}

}  // namespace

errors::ExecResult<void> collect_nodes(BuildState& s) {
  s.refs.assign(2 * s.observations.size(), kNone);
  run_limits::Poller poll;  // a stop ends the step: the build checks status() after it
  if (collect_program_nodes(s, poll)) collect_added_nodes(s, poll);
  return run_limits::status();
}

namespace {

// What every node of one type gets: checked once, at the type's first node.
struct NodeTypePlan {
  graph::AttrMap attrs;
  // The label and attributes in the graph, made at the type's first node.
  std::optional<graph::BeliefGraph::NodeKind> kind;
  // (first attribute, second attribute, correlation), the pair byte-wise
  // ordered, in pair order.
  std::vector<std::tuple<std::string_view, std::string_view, double>> correlations;
};

using CorrelationTable = std::map<std::pair<std::string_view, std::string_view>, double>;

errors::ExecResult<void> collect_correlations(const ast::BeliefModel& model,
                                              const ast::NodeBeliefDecl& decl,
                                              CorrelationTable& table) {
  const std::string_view type = decl.node_type;
  auto declared = [&decl](std::string_view name) {
    return std::any_of(decl.attrs.begin(), decl.attrs.end(),
                       [name](const auto& a) { return a.first == name; });
  };
  for (const auto& [attr, posterior] : decl.attrs) {
    const auto* gaussian = posterior.get_if<ast::PosteriorType::Gaussian>();
    if (!gaussian) continue;
    for (const auto& [param, value] : gaussian->params) {
      if (!std::string_view(param).starts_with("corr_")) continue;
      if (param.size() == 5) {
        return errors::fail(errors::Validation, msg::kBareCorrelationParam,
                            param, type, attr, model.name);
      }
      const std::string_view partner = std::string_view(param).substr(5);
      if (!declared(partner)) {
        return errors::fail(errors::Validation, msg::kCorrelationUnknownAttr,
                            type, param, value, partner, model.name);
      }
      if (!std::isfinite(value) || std::fabs(value) > 1.0) {
        return errors::fail(errors::Validation, msg::kCorrelationRange, type, param, value);
      }
      if (partner == attr && std::fabs(value - 1.0) > 1e-12) {
        return errors::fail(errors::Validation, msg::kSelfCorrelation, type, attr, value);
      }
      const std::string_view self = attr;
      auto key = self <= partner ? std::pair{self, partner} : std::pair{partner, self};
      auto [it, fresh] = table.try_emplace(key, value);
      if (fresh) continue;
      const double earlier = it->second;
      it->second = value;  // the later declaration is the one stored
      if (std::fabs(earlier - value) > 1e-12) {
        return errors::fail(errors::Validation, msg::kConflictingCorrelation,
                            type, key.first, type, key.second, model.name, earlier, value);
      }
    }
  }
  return {};
}

errors::ExecResult<NodeTypePlan> plan_node_type(const ModelIndex& index, std::string_view type) {
  const ast::NodeDef* schema_node = index.schema_node(type);
  if (!schema_node) {
    return errors::fail(errors::Validation, msg::kNodeTypeNotInSchema, type, index.schema().name);
  }
  const ast::NodeBeliefDecl* decl = index.node_decl(type);
  if (!decl) {
    return errors::fail(errors::Validation, msg::kNodeTypeNotInModel, type, index.model().name);
  }
  CorrelationTable table;
  NIVOREL_TRY(collect_correlations(index.model(), *decl, table));

  NodeTypePlan plan;
  for (const ast::AttrDef& attr : schema_node->attrs) {
    auto it = std::find_if(decl->attrs.begin(), decl->attrs.end(),
                           [&attr](const auto& a) { return a.first == attr.name; });
    if (it == decl->attrs.end()) {
      return errors::fail(errors::Validation, msg::kAttrNotInModel, attr.name, type);
    }
    const auto* gaussian = it->second.get_if<ast::PosteriorType::Gaussian>();
    if (!gaussian) {
      return errors::fail(errors::Validation, msg::kAttrNotGaussian, ast::debug_string(it->second));
    }
    // The precision is stored as declared; readers floor it where they divide.
    plan.attrs.insert_or_assign(attr.name,
                                graph::GaussianPosterior{param_or(gaussian->params, "prior_mean", 0.0),
                                                         param_or(gaussian->params, "prior_precision", 0.01)});
  }
  plan.correlations.reserve(table.size());
  for (const auto& [pair, rho] : table) plan.correlations.emplace_back(pair.first, pair.second, rho);
  return plan;
}

// Node numbers in byte-wise (node type, label) order.
std::vector<std::uint32_t> sorted_nodes(const BuildState& s) {
  const NodeIndex& nodes = s.nodes;
  std::vector<std::uint32_t> type_rank(nodes.type_count());
  {
    std::vector<std::uint32_t> by_name(nodes.type_count());
    std::iota(by_name.begin(), by_name.end(), 0u);
    std::sort(by_name.begin(), by_name.end(), [&nodes](std::uint32_t a, std::uint32_t b) {
      return nodes.type_name(a) < nodes.type_name(b);
    });
    for (std::uint32_t r = 0; r < by_name.size(); ++r) type_rank[by_name[r]] = r;
  }
  // Sorted by (type rank, the label's first 8 bytes) held side by side, so
  // most comparisons read no label; equal prefixes compare the labels.
  struct Item {
    std::uint32_t rank;
    std::uint32_t number;
    std::uint64_t prefix;
  };
  std::vector<Item> items(nodes.size());
  for (std::uint32_t n = 0; n < items.size(); ++n) {
    items[n] = Item{type_rank[nodes.type_of(n)], n, nodes.label_prefix(n)};
  }
  // Pairs are distinct, so no two compare equal and the order is total. A
  // stop leaves the order unfinished: create_nodes' first poll fails.
  (void)run_limits::polled_stable_sort(items, [&](const Item& a, const Item& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    // unsigned byte-wise, a proper prefix first
    return nodes.label_of(a.number) < nodes.label_of(b.number);
  });
  std::vector<std::uint32_t> order(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) order[i] = items[i].number;
  return order;
}

}  // namespace

errors::ExecResult<void> create_nodes(BuildState& s) {
  const std::vector<std::uint32_t> order = sorted_nodes(s);
  std::vector<std::optional<NodeTypePlan>> plans(s.nodes.type_count());
  std::vector<std::uint32_t> node_ids(s.nodes.size(), kNone);
  // The graph's arrays are made once at their final size instead of
  // doubling, so no records are copied and no outgrown arrays are left
  // behind as they fill: the nodes and their names here, the attributes at
  // each type's first node (every node of a type has its attributes), the
  // edges below.
  std::vector<std::uint32_t> of_type(s.nodes.type_count(), 0);
  std::size_t name_bytes = 0;
  for (std::uint32_t n = 0; n < s.nodes.size(); ++n) {
    ++of_type[s.nodes.type_of(n)];
    name_bytes += s.nodes.label_of(n).size();
  }
  s.graph.reserve_new(s.nodes.size(), 0);
  s.graph.reserve_names(s.nodes.size(), name_bytes);
  run_limits::Poller poll;
  for (std::uint32_t number : order) {
    NIVOREL_TRY(poll());
    const std::uint32_t type_number = s.nodes.type_of(number);
    const std::string_view type = s.nodes.type_name(type_number);
    std::optional<NodeTypePlan>& plan = plans[type_number];
    if (!plan) {
      NIVOREL_ASSIGN_OR_RETURN(plan, plan_node_type(s.index, type));
    }
    if (!plan->kind) {
      plan->kind = s.graph.prepare_node_kind(graph::make_shared_str(std::string(type)), plan->attrs);
      s.graph.reserve_new_attrs(std::size_t{of_type[type_number]} * plan->kind->attrs.size());
    }
    const graph::NodeId id = s.graph.put_new_node(*plan->kind, s.nodes.label_of(number));
    for (const auto& [a, b, rho] : plan->correlations) {
      NIVOREL_TRY(s.graph.set_attr_correlation(id, a, b, rho));
    }
    node_ids[number] = id.value;
  }
  // Every reference now names its node by id; the labels are not read
  // again. Every edge observation names at most one new edge: the graph's
  // edges get room for that many (the graph's unused room is never
  // written, so it costs no memory), and the edge index counts them by
  // source (it holds 16 bytes per edge observation while the build runs).
  s.edges.start(s.nodes.size());
  std::size_t edge_observations = 0;
  for (std::size_t i = 0; i < s.refs.size(); i += 2) {
    const std::uint32_t src = s.refs[i], dst = s.refs[i + 1];
    if (src != kNone) s.refs[i] = node_ids[src];
    if (dst != kNone) {
      s.refs[i + 1] = node_ids[dst];
      ++edge_observations;
      // An edge observation names both ends (edge_ends).
      if (src != kNone) s.edges.count(s.refs[i]);
    }
  }
  s.nodes = NodeIndex();
  s.graph.reserve_new(0, edge_observations);
  return {};
}

}  // namespace nivorel::engine::evidence::detail
