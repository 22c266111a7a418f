// The belief graph value: a shared, immutable base plus a log of at most 32
// pending changes (the first 4 inline). Copies share the base and copy only
// the log; the base is copied when a shared graph has to change.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/base.hpp"
#include "core/engine/graph/graph_delta.hpp"
#include "core/engine/graph/records.hpp"
#include "util/clonable.hpp"
#include "util/small_vector.hpp"

namespace nivorel::engine::graph {

class BeliefGraph : public util::Clonable<BeliefGraph> {
 public:
  static constexpr std::size_t kMaxPendingChanges = 32;
  static constexpr std::size_t kInlineChanges = 4;
  using DeltaLog = util::SmallVector<GraphDelta, kInlineChanges>;

  // An empty graph with a base of its own.
  BeliefGraph();
  // Copying shares the base and copies the log: O(pending changes). A
  // moved-from graph may only be assigned to or destroyed.
  BeliefGraph(const BeliefGraph&) = default;
  BeliefGraph(BeliefGraph&&) noexcept = default;
  BeliefGraph& operator=(const BeliefGraph&) = default;
  BeliefGraph& operator=(BeliefGraph&&) noexcept = default;

  // --- the base and the log as they stand ---
  const BeliefGraphInner& base() const { return *inner_; }
  std::span<const GraphDelta> deltas() const { return {deltas_.data(), deltas_.size()}; }
  bool base_is_shared() const { return inner_.use_count() > 1; }
  // The gate the fast roads ask, in two views:
  // - compacted(): nothing pending; the base holds every current value, so
  //   a stored record is read as the graph reads it.
  // - owned(): compacted and the base held by this graph alone, what
  //   ensure_owned leaves; the base may then be changed where it is. When
  //   true, an acquire fence pairs with the release of the last other
  //   owner's reference, so its writes are seen before any write here.
  bool compacted() const { return deltas_.empty(); }
  bool owned() const {
    if (!deltas_.empty() || inner_.use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
  }
  // Same base object (shared by copies).
  bool shares_base_with(const BeliefGraph& other) const { return inner_ == other.inner_; }

  // --- change log and compaction ---
  // Gives this graph an unshared base and folds the whole log into it.
  void ensure_owned();
  NodeId add_node(std::string label, AttrMap attrs);
  EdgeId add_edge(NodeId src, NodeId dst, std::string edge_type, double alpha, double beta);
  void insert_node(NodeData node);
  void insert_edge(EdgeData edge);
  // Both compact first, then give access to the unshared base.
  CompetingGroupTable& competing_groups_mut();
  std::optional<EdgeMut> edge_mut(EdgeId id);

  // --- reads through the log ---
  // Records as inserted or stored: pending belief changes are not in them.
  std::optional<NodeView> node(NodeId id) const;
  std::optional<EdgeView> edge(EdgeId id) const;
  std::optional<GaussianPosterior> get_node_attr_with_deltas(NodeId node,
                                                            std::string_view attr) const;
  std::optional<EdgePosterior> get_edge_posterior_with_deltas(EdgeId edge) const;

  // --- attribute updates (logged) ---
  errors::ExecResult<void> observe_attr(NodeId node, std::string_view attr, double x, double tau);
  errors::ExecResult<void> soft_update(NodeId node, std::string_view attr, double x, double q,
                                       double c);
  errors::ExecResult<void> set_expectation(NodeId node, std::string_view attr, double x);
  errors::ExecResult<void> non_bayesian_nudge(NodeId node, std::string_view attr, double x,
                                              const VarianceChange& change);

  // --- independent-edge updates (logged) ---
  errors::ExecResult<void> observe_edge(EdgeId edge, bool present);
  errors::ExecResult<void> force_absent(EdgeId edge);
  errors::ExecResult<void> delete_edge(EdgeId edge, std::optional<std::string_view> confidence);
  errors::ExecResult<void> suppress_edge(EdgeId edge, std::optional<double> weight);

  // --- competing-edge updates (in place) ---
  errors::ExecResult<void> observe_edge_chosen(EdgeId edge);
  errors::ExecResult<void> observe_edge_unchosen(EdgeId edge);
  errors::ExecResult<void> observe_edge_forced_choice(EdgeId edge);

  // --- weights, correlations, names (in place) ---
  errors::ExecResult<void> observe_edge_weight(EdgeId edge, double x, double tau);
  errors::ExecResult<void> set_edge_weight_prior(EdgeId edge, double mean, double precision);
  errors::ExecResult<void> set_attr_correlation(NodeId node, std::string_view a,
                                                std::string_view b, double rho);
  void set_node_name(NodeId node, std::string_view name);

  // --- bulk building (a graph being built by one owner) ---
  // The symbol of `text` in the base, added when new (reusing the caller's
  // shared string): for the calls below, which take texts as symbols.
  Sym intern(const SharedStr& text);
  // Room in the base for `nodes` more nodes and `edges` more edges, for a
  // builder that knows about how many it will store.
  void reserve_new(std::size_t nodes, std::size_t edges);
  // The same for `attrs` more node attributes (growing at least
  // geometrically, for a builder that asks once per kind of node), and for
  // the names of node ids below `names`, of `bytes` in all.
  void reserve_new_attrs(std::size_t attrs);
  void reserve_names(std::size_t names, std::size_t bytes);
  // What every new node of one label gets, made once for many nodes: the
  // label's symbol and the attribute beliefs with their names' symbols,
  // stored order. Interns the attribute names in the map's order, then the
  // label: the symbols a compaction of add_node's entry gives.
  struct NodeKind {
    Sym label = 0;
    std::vector<StoredAttr> attrs;
  };
  NodeKind prepare_node_kind(const SharedStr& label, const AttrMap& attrs);
  // Stores a new node of `kind` straight in the base, with the next node id
  // and the instance name `name`: the graph add_node followed by
  // set_node_name makes, without a log entry or a compaction per node.
  NodeId put_new_node(const NodeKind& kind, std::string_view name);
  // Stores a new edge straight in the base, with the next edge id, and its
  // weight prior when given: the graph insert_edge followed by
  // set_edge_weight_prior makes, without a log entry per edge or a second
  // compaction. `edge_type` is the type text's symbol (intern). A bad
  // weight prior fails before anything is stored. (It is taken by
  // reference: a copy made for each call went through the stack in parts
  // and was read back whole, a store-forwarding stall per edge.)
  //
  // The index that finds the first edge of a (source, type) pair
  // (get_competing_group, winner) does not take the edge yet:
  // index_new_edges() adds every edge stored so since, in one walk, and
  // must follow the last one before the graph is read or handed on.
  // Storing an edge any other way, keep_only_edges and an in-place sieve
  // add them first.
  errors::ExecResult<EdgeId> put_new_edge(NodeId src, NodeId dst, Sym edge_type,
                                          const EdgePosterior& posterior,
                                          const std::optional<GaussianPosterior>& weight_prior);
  // Adds the edges put_new_edge stored to that index: the index adding
  // each as it was stored makes.
  void index_new_edges();
  // observe_attr applied to the base at once rather than logged: the same
  // belief once the log is folded, and the same failure.
  errors::ExecResult<void> observe_attr_in_place(NodeId node, std::string_view attr, double x,
                                                 double tau);
  // observe_edge applied to the base at once rather than logged.
  errors::ExecResult<void> observe_edge_in_place(EdgeId edge, bool present);

  // --- queries ---
  errors::ExecResult<double> expectation(NodeId node, std::string_view attr) const;
  errors::ExecResult<double> precision(NodeId node, std::string_view attr) const;
  errors::ExecResult<double> variance(NodeId node, std::string_view attr) const;
  errors::ExecResult<double> stddev(NodeId node, std::string_view attr) const;
  // An attribute name with its symbol in this graph's base, found once by
  // attr_ref for readers that read one attribute of many nodes; valid while
  // the graph is unchanged. The reads below answer exactly as the ones by
  // name, without looking the name up again.
  struct AttrRef {
    std::string_view name;
    std::optional<Sym> sym;
  };
  AttrRef attr_ref(std::string_view name) const;
  errors::ExecResult<double> expectation(NodeId node, const AttrRef& attr) const;
  errors::ExecResult<double> variance(NodeId node, const AttrRef& attr) const;
  errors::ExecResult<double> stddev(NodeId node, const AttrRef& attr) const;
  // An attribute update written straight into the base (unshared first,
  // the log folded first) rather than logged: the belief the logged update
  // gives once folded, and the same failure when the node has no such
  // attribute. For a run that owns its graph and changes many attributes:
  // no log entry, no search by name. `attr` must come from attr_ref on this
  // graph (symbols survive copies and folding).
  errors::ExecResult<void> update_attr_in_place(NodeId node, const AttrRef& attr,
                                                const AttrUpdate& update);
  // The stored belief of attribute `attr` of the node at stored position
  // `node_pos` (base().node_position), for a run that reads and changes
  // many beliefs of a graph it owns: the value every read of it gives, and
  // writing `update.apply(*p)` through it changes it as update_attr_in_place
  // does. Null when the graph is not compacted and unshared (pending
  // changes, a shared base) or the node has no such attribute: the caller
  // then takes the reads and updates above, which answer or fail as usual.
  // Valid until the graph changes other than through such pointers.
  GaussianPosterior* owned_attr(std::uint32_t node_pos, const AttrRef& attr);
  // Writable stored beliefs of a graph that holds its base alone with
  // nothing pending, for a run that reads and changes many of them in
  // place: find(node_pos, sym, hint) gives what owned_attr gives for an
  // attribute whose symbol is `sym`, with `hint` as below. Valid until the
  // graph changes other than through the beliefs it hands out.
  class OwnedAttrs {
   public:
    GaussianPosterior* find(std::uint32_t node_pos, Sym sym, std::uint32_t& hint) const {
      if (node_pos >= base_->node_count()) return nullptr;
      // The base was created non-const and is held by this graph alone.
      return const_cast<GaussianPosterior*>(base_->stored_attr(node_pos, sym, hint));
    }
    // One attribute's beliefs found from the node's position alone: at(pos)
    // is what find(pos, sym, hint) gives for the attribute's symbol `sym`.
    // Given while every node lists the same names at the fixed stride
    // (BeliefGraphInner::shared_attr_offset finds the attribute among
    // them, and stride_attr reads the list find reads); none otherwise.
    struct Column {
      GaussianPosterior* first;
      std::size_t stride;
      std::size_t nodes;
      GaussianPosterior* at(std::uint32_t node_pos) const {
        return node_pos < nodes ? first + std::size_t{node_pos} * stride : nullptr;
      }
    };
    std::optional<Column> column(Sym sym) const {
      const std::optional<std::uint32_t> offset = base_->shared_attr_offset(sym);
      if (!offset || base_->node_count() == 0) return std::nullopt;
      return Column{const_cast<GaussianPosterior*>(&base_->stride_attr(0, *offset)), base_->attr_stride_,
                    base_->node_count()};
    }

   private:
    friend class BeliefGraph;
    explicit OwnedAttrs(const BeliefGraphInner& base) : base_(&base) {}
    const BeliefGraphInner* base_;
  };
  // None when the base is shared or changes are pending.
  std::optional<OwnedAttrs> owned_attrs() {
    if (!owned()) return std::nullopt;
    return OwnedAttrs(*inner_);
  }
  // The same for a run that reads one attribute of many nodes: `hint` is
  // the offset in the node's attribute list where the previous read found
  // it (BeliefGraphInner::stored_attr), so nodes listing the same
  // attributes are not searched.
  GaussianPosterior* owned_attr(std::uint32_t node_pos, const AttrRef& attr, std::uint32_t& hint) {
    if (!attr.sym) return owned_attr(node_pos, attr);
    if (!owned() || node_pos >= inner_->node_count()) return nullptr;
    // The base was created non-const and is held by this graph alone.
    return const_cast<GaussianPosterior*>(inner_->stored_attr(node_pos, *attr.sym, hint));
  }
  errors::ExecResult<double> attr_correlation(NodeId node, std::string_view a,
                                              std::string_view b) const;
  errors::ExecResult<double> attr_covariance(NodeId node, std::string_view a,
                                             std::string_view b) const;
  errors::ExecResult<double> prob_mean(EdgeId edge) const;
  // The ids of the stored edges whose record the change log overrides (a
  // pending insertion of the id, or a pending posterior change), ascending;
  // an id may repeat. Every other stored edge's record is what the graph
  // reads for it, so the roads that read records in place (the candidate
  // walk, the pass columns, the degree counts) read it for those alone.
  std::vector<std::uint32_t> overridden_edges() const;
  const CompetingEdgeGroup* get_competing_group(NodeId source, std::string_view edge_type) const;
  std::optional<NodeId> winner(NodeId source, std::string_view edge_type, double epsilon) const;
  std::size_t degree_outgoing(NodeId node, double min_prob) const;
  errors::ExecResult<GaussianPosterior> edge_weight_posterior(EdgeId edge) const;
  errors::ExecResult<double> edge_weight_expectation(EdgeId edge) const;
  std::optional<std::string_view> node_name(NodeId node) const { return inner_->node_name(node); }

  // A graph with a subset of its edges comes three ways, each giving what
  // rebuild_with_edges gives: rebuild_with_edges (a new graph of any nodes:
  // the general prune), keep_only_edges (this graph reduced, in place when
  // unshared) in edge_subset.cpp, and EdgeSieve (edge_sieve.hpp: decided
  // edge by edge in one walk over the stored edges: the one-walk prune).
  //
  // A new graph of the given nodes (views of `source` or of any graph that
  // outlives the call) and the kept edges of `source`, with the
  // correlations, names and groups of those nodes and the kept edges'
  // weights.
  static errors::ExecResult<BeliefGraph> rebuild_with_edges(const BeliefGraph& source,
                                                            std::span<const NodeView> nodes,
                                                            std::span<const EdgeId> keep);
  // Views of the base's nodes in base order, valid while this graph is
  // unchanged.
  std::vector<NodeView> base_nodes() const;
  // This graph made what rebuild_with_edges(*this, base_nodes(), keep)
  // gives: every node, exactly the edges of `keep` (ascending ids, each an
  // edge of this graph), the weights of the kept edges, everything else as
  // it was. The base is changed where it is when no other graph shares it
  // (after folding the log); the edge records move down in place when the
  // kept ones keep their stored order. An id that is not an edge fails
  // before anything changes.
  errors::ExecResult<void> keep_only_edges(std::span<const EdgeId> keep);

 private:
  friend class EdgeSieve;

  // Node records folded by a compaction, kept alive until the operation
  // ends: a name the caller passed may view into one of them.
  using SpentNodes = util::SmallVector<std::shared_ptr<const NodeData>, 2>;
  void compact(SpentNodes* spent);
  // Runs before every append: compacts when the log is full or the base is
  // shared.
  void compaction_check(SpentNodes* spent = nullptr) {
    if (deltas_.size() >= kMaxPendingChanges || inner_.use_count() > 1) compact(spent);
  }
  void append(GraphDelta delta);
  // The base, made this graph's own with the log folded into it first, for
  // a change: its edges stamp forgotten. Inline where it is already so (the
  // bulk builders ask once per record); owned_base_slow otherwise.
  BeliefGraphInner& owned_base() {
    if (deltas_.empty() && inner_.use_count() == 1) [[likely]] {
      // Pairs with the release of the last other owner's reference.
      std::atomic_thread_fence(std::memory_order_acquire);
      // The base was created non-const and is held by this graph alone.
      auto& base = const_cast<BeliefGraphInner&>(*inner_);
      base.edges_stamp_.forget();
      return base;
    }
    return owned_base_slow();
  }
  [[gnu::noinline]] BeliefGraphInner& owned_base_slow();
  const NodeData* pending_node(NodeId id) const;
  const EdgeData* pending_edge(EdgeId id) const;
  // read_attr with the name's symbol found by the caller.
  std::optional<GaussianPosterior> read_attr(NodeId node, const AttrRef& attr) const;
  // The current value of an attribute; `shared_name`, when given, receives
  // a shared copy of the name if the base or the log already holds one.
  std::optional<GaussianPosterior> read_attr(NodeId node, std::string_view attr,
                                             SharedStr* shared_name) const;
  // Reads the current belief, appends update.apply(current).
  errors::ExecResult<void> update_attr(NodeId node, std::string_view attr,
                                       const AttrUpdate& update);
  template <class Rule>
  errors::ExecResult<void> update_beta(EdgeId edge, Rule rule);
  // Shared steps of the three competing-edge updates: the group and category.
  struct GroupSlot {
    CompetingEdgeGroup* group;
    std::size_t category;
  };
  errors::ExecResult<GroupSlot> competing_slot(EdgeId edge, const util::Message<0>& on_independent);

  // Drops the correlations, names and groups of ids that are not nodes of
  // `base`.
  static void drop_off_node_entries(BeliefGraphInner& base);
  // Gives `to` the weights `from` holds for the edges `to` stores.
  static void keep_weights_of_edges(const BeliefGraphInner& from, BeliefGraphInner& to);

  std::shared_ptr<const BeliefGraphInner> inner_;
  DeltaLog deltas_;
};

}  // namespace nivorel::engine::graph
