// The working state of one build from evidence, shared by its steps
// (node_steps.cpp, edge_plan.cpp, edge_create.cpp, observation_steps.cpp).
// Everything here is created empty at the start of a build and dropped at
// its end.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/evidence/keyed_index.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "frontend/ast/program.hpp"

namespace nivorel::engine::evidence::detail {

inline constexpr std::uint32_t kNone = 0xffffffffu;

// The first value of a named posterior parameter, by exact name.
std::optional<double> find_param(const ast::PosteriorParams& params, std::string_view name);
inline double param_or(const ast::PosteriorParams& params, std::string_view name, double fallback) {
  return find_param(params, name).value_or(fallback);
}

// The first declaration of every name of the model and the schema.
class ModelIndex {
 public:
  ModelIndex(const ast::BeliefModel& model, const ast::Schema& schema);

  const ast::BeliefModel& model() const { return model_; }
  const ast::Schema& schema() const { return schema_; }
  // Position in the model's edge blocks, or kNone.
  std::uint32_t edge_decl(std::string_view edge_type) const { return find(edge_decls_, edge_type); }
  const ast::NodeBeliefDecl* node_decl(std::string_view node_type) const;
  const ast::NodeDef* schema_node(std::string_view node_type) const;
  bool schema_has_edge(std::string_view edge_type) const {
    return find(schema_edges_, edge_type) != kNone;
  }

 private:
  using NameMap = std::unordered_map<std::string_view, std::uint32_t>;
  static std::uint32_t find(const NameMap& map, std::string_view name) {
    auto it = map.find(name);
    return it == map.end() ? kNone : it->second;
  }

  const ast::BeliefModel& model_;
  const ast::Schema& schema_;
  NameMap edge_decls_;
  NameMap node_decls_;
  NameMap schema_nodes_;
  NameMap schema_edges_;
};

// A node as observations name it: its instance label and the number of its
// node type among the types the evidence names.
struct NodeKey {
  std::string_view label;
  std::uint32_t type = 0;
  bool operator==(const NodeKey&) const = default;
};
struct NodeKeyHash {
  std::size_t operator()(const NodeKey& k) const noexcept {
    return std::hash<std::string_view>{}(k.label) ^ graph::IdHash::mix(k.type);
  }
};

// An edge of the build: source, destination and the position of its type's
// declaration (declarations are found by exact name, so the position stands
// for the type text).
struct EdgeKey {
  std::uint32_t src = 0;
  std::uint32_t dst = 0;
  std::uint32_t decl = 0;
  bool operator==(const EdgeKey&) const = default;
};
struct EdgeKeyHash {
  std::size_t operator()(const EdgeKey& k) const noexcept {
    return graph::IdHash::mix((std::uint64_t{k.src} << 32 | k.dst) ^ graph::IdHash::mix(k.decl));
  }
};

// A competing group of the build: source and edge declaration.
struct GroupKey {
  std::uint32_t src = 0;
  std::uint32_t decl = 0;
  bool operator==(const GroupKey&) const = default;
  auto operator<=>(const GroupKey&) const = default;
};
struct GroupKeyHash {
  std::size_t operator()(const GroupKey& k) const noexcept {
    return graph::IdHash::mix(std::uint64_t{k.src} << 32 | k.decl);
  }
};

// One planned destination of a categorical (source, edge type).
struct PlannedDestination {
  GroupKey group;
  std::uint32_t dst = 0;
  auto operator<=>(const PlannedDestination&) const = default;
};

struct BuildState {
  BuildState(const ModelIndex& idx, std::span<const ast::ObserveStmt> obs)
      : index(idx), observations(obs) {}

  const ModelIndex& index;
  std::span<const ast::ObserveStmt> observations;
  graph::BeliefGraph graph;

  // Node types named by the evidence, numbered in order of first mention.
  std::vector<std::string_view> node_types;
  std::unordered_map<std::string_view, std::uint32_t> node_type_numbers;
  // Every (type, label) the evidence names, numbered in order of first
  // mention, and the NodeId each number became.
  KeyedIndex<NodeKey, NodeKeyHash> node_keys;
  std::vector<std::uint32_t> node_ids;
  // Per observation: the numbers of the nodes it names (an attribute
  // observation uses the first only); once resolved, the EdgeId of an edge
  // or weight observation and the NodeId of an attribute observation.
  std::vector<std::array<std::uint32_t, 2>> refs;

  // (source, destination, edge type) -> EdgeId. Ids are handed out by count
  // as edges are created, so an edge's number here is its id.
  KeyedIndex<EdgeKey, EdgeKeyHash> edges;
  // (source, edge type) -> CompetingGroupId, numbered by first use.
  KeyedIndex<GroupKey, GroupKeyHash> groups;
  // Destinations of every categorical (source, edge type), sorted, unique.
  std::vector<PlannedDestination> planned;
  // The edge type text of each declaration, shared by its competing edges.
  std::vector<graph::SharedStr> edge_type_texts;
};

// The NodeId that node number `number` became, when it has one.
inline std::optional<graph::NodeId> node_of(const BuildState& s, std::uint32_t number) {
  if (number >= s.node_ids.size() || s.node_ids[number] == kNone) return std::nullopt;
  return graph::NodeId(s.node_ids[number]);
}

// The steps of a build, in the order they run.
void collect_nodes(BuildState& state);                                // step 1
errors::ExecResult<void> create_nodes(BuildState& state);            // step 2
errors::ExecResult<void> plan_edges(BuildState& state);              // step 3
errors::ExecResult<void> resolve_observations(BuildState& state);    // step 4
errors::ExecResult<void> apply_observations_sequential(BuildState& state);  // step 5

// Finds the edge of (source, destination, declaration) or creates it with its
// existence prior (and its competing group when it is the group's first
// edge) and its weight prior.
errors::ExecResult<graph::EdgeId> create_edge_with_posterior(BuildState& state, std::uint32_t decl,
                                                             graph::NodeId src, graph::NodeId dst);

// The precision of an observation that may give its own.
errors::ExecResult<double> weight_observation_precision(const ast::EdgeBeliefDecl& decl,
                                                        std::optional<double> own);
double attribute_observation_precision(const ast::NodeBeliefDecl& decl, std::string_view attr,
                                       std::optional<double> own);

}  // namespace nivorel::engine::evidence::detail
