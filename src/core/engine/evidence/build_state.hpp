// The working state of one build from evidence, shared by its steps
// (node_steps.cpp, edge_plan.cpp, edge_create.cpp, observation_steps.cpp).
// Everything here is created empty at the start of a build and dropped at
// its end.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/evidence/label_hash.hpp"
#include "core/engine/evidence/label_table.hpp"
#include "core/engine/evidence/runtime_observations.hpp"
#include "core/engine/graph/ids.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "frontend/ast/program.hpp"

namespace nivorel::engine::evidence::detail {

inline constexpr std::uint32_t kNone = 0xffffffffu;

// The first value of a named posterior parameter, by exact name.
std::optional<double> find_param(const ast::PosteriorParams& params, std::string_view name);
inline double param_or(const ast::PosteriorParams& params, std::string_view name, double fallback) {
  return find_param(params, name).value_or(fallback);
}

// Names numbered by first addition. Lists of names here are short (node
// types, edge types, declarations), so they are searched in order; a map
// takes over for long ones.
class NameTable {
 public:
  // The number of `name`, or kNone.
  std::uint32_t find(std::string_view name) const;
  // The number of `name`, giving it the next number when new (an earlier
  // entry of the same name keeps its number).
  std::uint32_t add(std::string_view name);
  std::string_view name(std::uint32_t number) const { return names_[number]; }
  std::size_t size() const { return names_.size(); }

 private:
  static constexpr std::size_t kScanLimit = 8;
  std::vector<std::string_view> names_;
  std::unordered_map<std::string_view, std::uint32_t> map_;
};

// The first declaration of every name of the model and the schema.
class ModelIndex {
 public:
  ModelIndex(const ast::BeliefModel& model, const ast::Schema& schema);

  const ast::BeliefModel& model() const { return model_; }
  const ast::Schema& schema() const { return schema_; }
  // Position in the model's edge blocks, or kNone.
  std::uint32_t edge_decl(std::string_view edge_type) const {
    const std::uint32_t n = edge_decls_.find(edge_type);
    return n == kNone ? kNone : edge_decl_pos_[n];
  }
  const ast::NodeBeliefDecl* node_decl(std::string_view node_type) const;
  const ast::NodeDef* schema_node(std::string_view node_type) const;
  bool schema_has_edge(std::string_view edge_type) const {
    return schema_edges_.find(edge_type) != kNone;
  }

 private:
  const ast::BeliefModel& model_;
  const ast::Schema& schema_;
  // Each maps a name to the position of its first declaration.
  std::vector<std::uint32_t> edge_decl_pos_, node_decl_pos_, schema_node_pos_;
  NameTable edge_decls_;
  NameTable node_decls_;
  NameTable schema_nodes_;
  NameTable schema_edges_;
};

// Every (node type, label) pair the evidence names, numbered in order of
// first mention: the block's own pairs, with the runtime store's looked up
// among them, in a table of the index's own; or, for a block without
// observations of its own, the store's table itself, read as it is (its
// pairs are distinct and numbered by first mention already, and its text
// numbers stand for the node types).
class NodeIndex {
 public:
  // The number of a node type, giving it the next number when new.
  std::uint32_t type_number(std::string_view type) { return types_.add(type); }
  // The index's own table, which numbers pairs of type_number() types.
  LabelTable& own() { return own_; }
  // Reads the store's nodes as the index's (the index holding none yet).
  void use_store(const RuntimeObservations& store) { store_ = &store; }

  std::size_t size() const { return store_ ? store_->node_count() : own_.size(); }
  std::size_t type_count() const { return store_ ? store_->text_count() : types_.size(); }
  std::string_view type_name(std::uint32_t type) const {
    return store_ ? store_->text(type) : types_.name(type);
  }
  std::uint32_t type_of(std::uint32_t number) const { return table().type_of(number); }
  std::string_view label_of(std::uint32_t number) const { return table().label_of(number); }
  // The label's first 8 bytes as a big-endian number (see LabelTable).
  std::uint64_t label_prefix(std::uint32_t number) const { return table().label_prefix(number); }

 private:
  const LabelTable& table() const { return store_ ? store_->nodes() : own_; }

  // Node type names, viewing the observations.
  NameTable types_;
  LabelTable own_;
  const RuntimeObservations* store_ = nullptr;
};

// Every edge the evidence names, planned before any is made: for each
// source its (declaration, destination) pairs, ascending and without
// duplicates, each with the id of its edge once made; and the group number
// of every (source, declaration) of a competing type, numbered by first use.
// A declaration position stands for the type text (declarations are found
// by exact name), so (source, declaration, destination) is the key of an
// edge of the build.
//
// Lookups read only the source's own entries: evidence that names the
// edges of one source together (as a caller listing a node's edges does)
// reads them from one or two cache lines, where a hash table keyed by the
// pair would read a slot anywhere in a table of the whole build.
class EdgeIndex {
 public:
  struct Entry {
    std::uint32_t decl;
    std::uint32_t dst;
    // The edge's id, kNone until it is made.
    std::uint32_t id;
    // At the first entry of a (source, declaration) of a competing type:
    // the group's number, kNone until it has one.
    std::uint32_t group;
  };

  // Planning goes in three steps: every edge to plan is counted by its
  // source (count, for sources below `nodes` given to start), then room is
  // made (place) and each is planned (plan) where its source's entries
  // lie, then assign sorts them. Counting first puts each planned edge
  // straight in its place: a list of the planned edges, bucketed by source
  // afterwards, wrote and read 12 bytes more per edge observation (in
  // fresh memory, a page fault per 341 of them).
  void start(std::size_t nodes) { begin_.assign(nodes + 1, 0); }
  void count(std::uint32_t src) { ++begin_[src + 1]; }
  void place();
  // Plans the edge of (source, declaration, destination), counted before;
  // planning one twice plans it once.
  void plan(std::uint32_t src, std::uint32_t decl, std::uint32_t dst) {
    entries_[begin_[src]++] = Entry{decl, dst, kNone, kNone};
  }
  // Sorts the planned edges (all that were counted), counting the
  // (source, declaration) pairs whose declaration `competing` marks. False
  // when a stop cut it short.
  bool assign(const std::vector<bool>& competing);
  // The number of planned (source, declaration) pairs of competing types.
  std::size_t competing_pairs() const { return competing_pairs_; }

  // The entry of (source, declaration, destination); null when it was not
  // planned.
  Entry* find(graph::NodeId src, std::uint32_t decl, graph::NodeId dst);
  // The entries of (source, declaration), ascending by destination, given
  // one of them (`at`, as find() returned it).
  std::span<Entry> pair_of(graph::NodeId src, Entry* at);
  // The group number of the pair whose first entry is `head`, giving it the
  // next number when it has none.
  std::uint32_t group_number(Entry& head) {
    if (head.group == kNone) head.group = groups_++;
    return head.group;
  }
  // Starts fetching where the lookups of source `src` begin (or, while
  // planning, where plan(src, ...) writes): first where its entries are
  // (prefetch), then, once that has come in, the entries
  // (prefetch_entries).
  void prefetch(graph::NodeId src) const {
    if (src.value + std::size_t{1} < begin_.size()) {
      graph::BeliefGraphInner::fetch_line(&begin_[src.value]);
    }
  }
  void prefetch_entries(graph::NodeId src) const {
    if (entries_ && src.value + std::size_t{1} < begin_.size()) {
      graph::BeliefGraphInner::fetch_line(entries_.get() + begin_[src.value]);
    }
  }

 private:
  // The entries of source n are [begin_[n], begin_[n + 1]) once assigned;
  // while planning, begin_[n] is where the next entry of n goes.
  std::vector<std::uint32_t> begin_;
  std::unique_ptr<Entry[]> entries_;
  std::size_t competing_pairs_ = 0;
  std::uint32_t groups_ = 0;
};

// What every new edge of one declaration gets, checked at its first edge.
struct EdgeDeclPlan {
  bool ready = false;
  // The edge type text and its symbol in the graph.
  graph::SharedStr text;
  graph::Sym sym = 0;
  // For a Bernoulli existence belief: the prior's counts.
  double alpha = 0.0, beta = 0.0;
  std::optional<graph::GaussianPosterior> weight_prior;
};

// The type and label of a node an observation names.
struct NodeName {
  std::string_view type;
  std::string_view label;
};

// What the steps read of one observation, whichever list holds it.
struct ObservationFields {
  ast::ObserveKind kind;
  ast::EvidenceMode mode;  // edges
  // The edge type (edges, weights) or the attribute name (attributes).
  std::string_view text;
  // The attribute's node type (attributes only).
  std::string_view node_type;
  double value = 0.0;  // weights, attributes
  std::optional<double> precision;
};

// The observations of a build as one sequence: a block's own, then those
// recorded at run time (none for a block built alone). Both are borrowed.
// The runtime ones are read as records, which collect_nodes settles first.
class Observations {
 public:
  Observations(std::span<const ast::ObserveStmt> first, const RuntimeObservations* added)
      : first_(first), added_(added) {}
  std::size_t size() const { return first_.size() + added_size(); }
  // The block's own observations come first, numbered [0, first().size()).
  std::span<const ast::ObserveStmt> first() const { return first_; }
  const RuntimeObservations* added() const { return added_; }

  ObservationFields operator[](std::size_t i) const {
    if (i < first_.size()) return fields(first_[i]);
    const std::size_t j = i - first_.size();
    return fields(added_->records()[j]);
  }
  // The text of observation i: what operator[] gives as `text`, returned
  // in registers (a walk that reads only the text avoids copying the
  // whole fields through memory).
  std::string_view text(std::size_t i) const {
    if (i < first_.size()) return fields(first_[i]).text;
    return added_->text(added_->records()[i - first_.size()].text());
  }
  // The kind of observation i: what operator[] gives as `kind`.
  ast::ObserveKind kind(std::size_t i) const {
    if (i < first_.size()) return first_[i].kind();
    return added_->records()[i - first_.size()].is_edge() ? ast::ObserveKind::Edge
                                                          : ast::ObserveKind::Attribute;
  }
  // The node of observation i's reference `which` (0 source or the
  // attribute's node, 1 destination): for messages and destination checks,
  // which few observations need.
  NodeName node(std::size_t i, unsigned which) const;

  // Starts fetching observation i of the block's own: the walks over the
  // observations do enough between two of them that the hardware does not
  // fetch ahead on its own. Runtime records are small and read in order.
  // Past the block's own it fetches the first again, harmlessly: written
  // without a branch, as GCC drops prefetches that only a branch reaches.
  void prefetch(std::size_t i) const {
    const auto at = reinterpret_cast<std::uintptr_t>(first_.data() + (i < first_.size() ? i : 0));
    for (std::size_t line = 0; line < sizeof(ast::ObserveStmt); line += 64) {
      __builtin_prefetch(reinterpret_cast<const void*>(at + line));
    }
  }

 private:
  std::size_t added_size() const { return added_ ? added_->size() : 0; }
  static ObservationFields fields(const ast::ObserveStmt& o) {
    return o.visit(util::Overloaded{
        [](const ast::ObserveStmt::Edge& e) {
          return ObservationFields{ast::ObserveKind::Edge, e.mode, e.edge_type, {}, 0.0, {}};
        },
        [](const ast::ObserveStmt::EdgeWeight& w) {
          return ObservationFields{ast::ObserveKind::EdgeWeight, {}, w.edge_type, {}, w.value,
                                   w.precision};
        },
        [](const ast::ObserveStmt::Attribute& a) {
          return ObservationFields{ast::ObserveKind::Attribute, {}, a.attr, a.node.node_type,
                                   a.value, a.precision};
        },
    });
  }
  // Runtime records are edges with a mode or attribute values without a
  // precision.
  ObservationFields fields(const RuntimeObservations::Record& r) const {
    if (r.is_edge()) {
      return ObservationFields{ast::ObserveKind::Edge, r.mode(), added_->text(r.text()), {}, 0.0, {}};
    }
    return ObservationFields{ast::ObserveKind::Attribute, {}, added_->text(r.text()),
                             added_->node_type(r.node), r.value(), {}};
  }

  std::span<const ast::ObserveStmt> first_;
  const RuntimeObservations* added_;
};

struct BuildState {
  BuildState(const ModelIndex& idx, Observations obs);

  const ModelIndex& index;
  Observations observations;
  graph::BeliefGraph graph;

  // The declaration position of edge observation i's type, kNone when the
  // model declares none: the block's own by name, the store's by text
  // number, each store text mapped once per build.
  std::uint32_t edge_decl(std::size_t i) const {
    const std::size_t own = observations.first().size();
    if (i < own) return index.edge_decl(observations.text(i));
    return store_edge_decls_[observations.added()->records()[i - own].text()];
  }

  // Every (type, label) the evidence names; dropped once the nodes exist.
  NodeIndex nodes;
  // The node each observation names, two entries per observation (source
  // and destination; an attribute observation uses the first): the node's
  // number in `nodes` after step 1, its NodeId after step 2; kNone where an
  // observation names no node. Resolved once, so later steps never look a
  // label up again.
  std::vector<std::uint32_t> refs;

  // Every edge the evidence names, with the ids of those made so far and
  // the numbers of their groups.
  EdgeIndex edges;
  // By declaration position, made at its first edge.
  std::vector<EdgeDeclPlan> edge_decl_plans;

 private:
  // By the store's text number: the declaration position of that edge type.
  std::vector<std::uint32_t> store_edge_decls_;
};

// The NodeId of observation i's reference `which` (0 source or the
// attribute's node, 1 destination), when it has one.
inline std::optional<graph::NodeId> node_of(const BuildState& s, std::size_t i, unsigned which) {
  const std::uint32_t id = s.refs[2 * i + which];
  if (id == kNone) return std::nullopt;
  return graph::NodeId(id);
}

// The ids of both ends of edge observation i, none when one has none
// (which steps 1 and 2 rule out). Inline, so that a caller gets them in
// registers: returned from a call inside a result, the pair was stored in
// halves and read back whole, a store-forwarding stall on every edge
// observation.
inline std::optional<std::pair<graph::NodeId, graph::NodeId>> edge_ends(const BuildState& s,
                                                                        std::size_t i) {
  const std::uint32_t src = s.refs[2 * i], dst = s.refs[2 * i + 1];
  if (src == kNone || dst == kNone) return std::nullopt;
  return std::pair{graph::NodeId(src), graph::NodeId(dst)};
}
// The failure of an edge observation that edge_ends gives none for:
// Internal "Missing source node: ..." or "Missing destination node: ...".
std::unexpected<errors::ExecError> missing_end(const BuildState& s, std::size_t i);

// The steps of a build, in the order they run.
errors::ExecResult<void> collect_nodes(BuildState& state);            // step 1
errors::ExecResult<void> create_nodes(BuildState& state);            // step 2
errors::ExecResult<void> plan_edges(BuildState& state);              // step 3
errors::ExecResult<void> resolve_and_apply_observations(BuildState& state);  // steps 4, 5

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
