// The shared, immutable base of a graph (BeliefGraphInner): nodes and edges
// in flat arrays of packed records (stored_records.hpp), attribute names and
// beliefs in two parallel arrays, with interned texts, the competing groups, correlations, node names and
// edge weights. Graph values share one base and never change it while it is
// shared (belief_graph.hpp): only BeliefGraph calls its changing members.
// Readers get views of its records (views.hpp). It calls the graph's
// containers (string table, id maps, first-edge index, group table) and
// nothing above them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/engine/graph/edges_stamp.hpp"
#include "core/engine/graph/first_edge_index.hpp"
#include "core/engine/graph/graph_delta.hpp"
#include "core/engine/graph/group_table.hpp"
#include "core/engine/graph/id_map.hpp"
#include "core/engine/graph/name_store.hpp"
#include "core/engine/graph/records.hpp"
#include "core/engine/graph/stored_records.hpp"
#include "core/engine/graph/string_table.hpp"
#include "core/engine/graph/views.hpp"
#include "util/huge_pages.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::graph {

class BeliefGraphInner {
 public:
  static constexpr Sym kNoSym = 0xffffffffu;

  // --- reading ---
  std::size_t node_count() const { return nodes_.size(); }
  std::size_t edge_count() const { return edges_.size(); }
  NodeView node_at(std::size_t pos) const {
    return NodeView(*this, static_cast<std::uint32_t>(pos));
  }
  EdgeView edge_at(std::size_t pos) const;
  // The packed record at `pos`: for whole-graph walks that want the type
  // symbol (equal symbols mean equal texts within one base) and the
  // posterior without building a view.
  const StoredEdge& stored_edge_at(std::size_t pos) const { return edges_[pos]; }
  // The same for a node: its id and label symbol without a view.
  const StoredNode& stored_node_at(std::size_t pos) const { return nodes_[pos]; }
  // The label symbol every stored node carries, when there are nodes and
  // all carry one label; none otherwise, or when the base cannot tell
  // without reading them (its nodes were copied in from another base).
  // Kept as nodes are placed, so that a walk need not read every node to
  // learn it.
  std::optional<Sym> one_node_label() const {
    if (node_labels_.counted != nodes_.size() || nodes_.empty() || node_labels_.mixed) return std::nullopt;
    return node_labels_.label;
  }
  // Whether every stored node's id is its position (ids 0 .. count - 1).
  bool node_ids_are_positions() const { return node_index_.is_identity(); }
  std::optional<NodeView> find_node(NodeId id) const;
  std::optional<EdgeView> find_edge(EdgeId id) const;
  bool has_node(NodeId id) const { return node_index_.find(id.value) != PositionIndex::kNone; }
  bool has_edge(EdgeId id) const { return edge_index_.find(id.value) != PositionIndex::kNone; }

  const CompetingGroupTable& competing_groups() const { return groups_; }
  // Stored correlation of attributes a and b of a node (pair key order).
  std::optional<double> attr_correlation(NodeId node, std::string_view a, std::string_view b) const;
  std::size_t correlation_count() const { return correlations_.size(); }
  std::optional<std::string_view> node_name(NodeId id) const { return names_.find(id); }
  const NameStore& node_names() const { return names_; }
  const GaussianPosterior* edge_weight(EdgeId id) const { return weights_.find(id.value); }
  std::size_t edge_weight_count() const { return weights_.size(); }
  const StringTable& strings() const { return strings_; }
  // The group of the first stored edge (in base order) with this source and
  // type, when that edge is competing; none when it is independent or there
  // is no such edge.
  std::optional<CompetingGroupId> first_edge_group(NodeId src, std::string_view edge_type) const;
  // The stored position of a node (an edge); PositionIndex::kNone when it is
  // not stored.
  std::uint32_t node_position(NodeId id) const { return node_index_.find(id.value); }
  std::uint32_t edge_position(EdgeId id) const { return edge_index_.find(id.value); }
  // Whether edge ids rise with stored positions (base order is id order).
  bool edge_ids_ascending() const { return edge_index_.ids_ascending(); }
  // The number of the state of the edges, their beliefs and the competing
  // groups (edges_stamp.hpp): equal numbers, the same edges.
  std::uint64_t edges_stamp() const { return edges_stamp_.get(); }
  // The stored belief of the attribute with symbol `name` of the node at
  // `node_pos`; nullptr when the node has no such attribute. For walks that
  // resolve an attribute name once and read it for many nodes.
  const GaussianPosterior* stored_attr(std::uint32_t node_pos, Sym name) const {
    auto slot = attr_slot(node_pos, name);
    return slot ? &attr_beliefs_[*slot] : nullptr;
  }
  // The same, starting from `hint`: the offset in its node's attribute
  // list where the previous such read found the attribute, updated when
  // found elsewhere. Nodes of one label usually list the same attributes,
  // so a walk over them rarely searches (names in a list are unique, so a
  // match at the hint is the attribute).
  const GaussianPosterior* stored_attr(std::uint32_t node_pos, Sym name, std::uint32_t& hint) const {
    const AttrRange r = attr_range(node_pos);
    if (hint < r.count && name_at(r, hint) == name) return &attr_beliefs_[r.begin + hint];
    auto slot = attr_slot(node_pos, name);
    if (!slot) return nullptr;
    hint = static_cast<std::uint32_t>(*slot - r.begin);
    return &attr_beliefs_[*slot];
  }
  // While every node lists the same names at the fixed stride: the offset
  // of attribute `name` in every node's list, none when it is not among
  // them or the lists are not so. stride_attr(pos, offset) is then the
  // belief stored_attr(pos, name) finds (the one list the two read), for
  // walks over many nodes that find the attribute once.
  std::optional<std::uint32_t> shared_attr_offset(Sym name) const {
    if (attr_stride_ == 0 || stride_names_.empty()) return std::nullopt;
    NIVOREL_ROAD("attr-list.shared-names");
    for (std::uint32_t k = 0; k < stride_names_.size(); ++k) {
      if (stride_names_[k] == name) return k;
    }
    return std::nullopt;
  }
  const GaussianPosterior& stride_attr(std::uint32_t node_pos, std::uint32_t offset) const {
    return attr_beliefs_[std::size_t{node_pos} * attr_stride_ + offset];
  }
  // Hints for a reader about to ask for the attributes of the node at
  // `node_pos`: first its record, later its attribute list (which reads the
  // record). When the lists lie at a fixed stride the record is not needed:
  // the first hint fetches the first line of the node's beliefs, the second
  // their last line and, unless every node lists the same names, the names.
  // They change nothing.
  void prefetch_node(std::uint32_t node_pos) const {
    if (node_pos >= nodes_.size()) return;
    if (attr_stride_ != 0) {
      fetch_line(attr_beliefs_.data() + std::size_t{node_pos} * attr_stride_);
    } else {
      fetch_line(&nodes_[node_pos]);
    }
  }
  void prefetch_node_attrs(std::uint32_t node_pos) const {
    if (node_pos >= nodes_.size()) return;
    if (attr_stride_ != 0) {
      const std::size_t begin = std::size_t{node_pos} * attr_stride_;
      fetch_line(reinterpret_cast<const char*>(attr_beliefs_.data() + begin + attr_stride_) - 1);
      if (stride_names_.empty()) fetch_line(attr_names_.data() + begin);
    } else {
      const std::uint32_t begin = nodes_[node_pos].attr_begin;
      fetch_line(attr_beliefs_.data() + begin);
      fetch_line(attr_names_.data() + begin);
    }
  }
  // Whether every node's attribute list lies at the fixed stride
  // (attr_range reads no node record), and whether every node also lists
  // the same names (name_at reads no stored name); for tests.
  bool attrs_at_stride() const { return attr_stride_ != 0; }
  bool attr_names_shared() const { return !stride_names_.empty(); }


  // A hint to bring the cache line at `p` in. Written so that the compiler
  // keeps it: g++ 12 drops a loop whose body is only __builtin_prefetch
  // calls when it inlines it into a larger function, which left callers
  // prefetching nothing.
  static void fetch_line(const void* p) {
#if defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
    asm volatile("" : : "r"(p));
#endif
  }

  // The text key of an attribute pair: smaller name first, "{}|{}".
  static std::string pair_key(std::string_view a, std::string_view b);

 private:
  friend class BeliefGraph;
  friend class EdgeSieve;
  friend class NodeView;
  friend class EdgeMut;

  // --- changing (only through BeliefGraph, on an unshared base) ---
  void apply(const GraphDelta& delta);
  void put_node(const NodeData& node, NodeId id);
  void put_edge(const EdgeData& edge, EdgeId id);
  // Copies of another base's records, translating its symbols through
  // `syms` (from-symbol -> this table's symbol, kNoSym until first use).
  void put_node_from(const NodeView& node, std::vector<Sym>& syms);
  void put_edge_from(const BeliefGraphInner& from, std::uint32_t pos, std::vector<Sym>& syms);
  Sym translate(const StringTable& from, Sym s, std::vector<Sym>& syms);
  // Stores the node whose attributes were appended from `attr_begin` on.
  void place_node(NodeId id, Sym label, std::uint32_t attr_begin);
  // Stores an edge: replaces the record of its id, or appends it. An
  // appended edge is added to the first-edge index at once, or, when
  // `index_now` is false, left for index_new_edges (with every later one).
  void place_edge(const StoredEdge& rec, bool index_now = true);
  // The same for the edge of these parts, which is made where it is stored
  // when it is appended: a record made aside and copied in is stored in
  // parts and read back whole, a store-forwarding stall per edge.
  void place_edge(EdgeId id, NodeId src, NodeId dst, Sym type, const EdgePosterior& posterior,
                  bool index_now);
  // What place_edge does after appending `rec` at `pos`.
  void appended_edge(const StoredEdge& rec, std::uint32_t pos, bool index_now);
  // The attribute list of the node at `node_pos`: [begin, begin + count)
  // of attr_names_ and attr_beliefs_. Read from the node's record, or, while every list lies at
  // the stride (attr_stride_), computed from the position alone: a reader
  // of a node's beliefs then waits on one cache line, not two in a row.
  // Both give the same range: the stride is kept only while every record
  // holds exactly [pos * stride, (pos + 1) * stride) (track_attr_stride
  // checks each node as it is stored; a replaced node ends it).
  struct AttrRange {
    std::size_t begin;
    std::uint32_t count;
  };
  AttrRange attr_range(std::uint32_t node_pos) const {
    if (attr_stride_ != 0) {
      NIVOREL_ROAD("attr-list.stride");
      return {std::size_t{node_pos} * attr_stride_, attr_stride_};
    }
    const StoredNode& n = nodes_[node_pos];
    return {n.attr_begin, n.attr_count};
  }
  // The name of attribute k of the list `r`: from the names every node
  // shares while there are such (the same name the list stores, since
  // stride_names_ is kept only while every list equals it), else from the
  // list.
  Sym name_at(const AttrRange& r, std::uint32_t k) const {
    if (!stride_names_.empty()) {
      NIVOREL_ROAD("attr-list.shared-names");
      return stride_names_[k];
    }
    return attr_names_[r.begin + k];
  }
  void append_attr(Sym name, const GaussianPosterior& belief) {
    attr_names_.push_back(name);
    attr_beliefs_.push_back(belief);
  }
  // Sorts the attributes from `begin` to the end by symbol.
  void sort_attrs_from(std::uint32_t begin);
  // Keeps attr_stride_ and stride_names_ true of the node just stored at
  // `pos` (appended or replaced).
  void track_attr_stride(std::size_t pos, bool appended);
  std::optional<std::uint32_t> attr_slot(std::uint32_t node_pos, std::string_view name) const;
  std::optional<std::uint32_t> attr_slot(std::uint32_t node_pos, Sym name) const;
  void set_correlation(NodeId node, std::string_view a, std::string_view b, double rho);
  // Copies the source's correlations of every node for which keep(node).
  template <class Pred>
  void copy_correlations_from(const BeliefGraphInner& from, Pred&& keep) {
    for (const auto& [key, rho] : from.correlations_) {
      NodeId node(static_cast<std::uint32_t>(key >> 32));
      if (!keep(node)) continue;
      Sym sym = strings_.intern(from.strings_.shared(static_cast<Sym>(key & 0xffffffffu)));
      correlations_.insert_or_assign(corr_key(node, sym), rho);
    }
  }
  // Copies the source's node names and competing groups of every node for
  // which keep(node); whole tables when every entry is kept.
  template <class Pred>
  void copy_names_and_groups_from(const BeliefGraphInner& from, Pred&& keep) {
    bool all_names = true;
    from.names_.for_each([&](NodeId id, std::string_view) { all_names = all_names && keep(id); });
    if (all_names) {
      names_ = from.names_;
    } else {
      from.names_.for_each([&](NodeId id, std::string_view name) {
        if (keep(id)) names_.set(id, name);
      });
    }
    bool all_groups = true;
    for (const CompetingEdgeGroup& g : from.groups_) all_groups = all_groups && keep(g.source_node);
    if (all_groups) {
      groups_ = from.groups_;
      return;
    }
    groups_.reserve(from.groups_.size());
    for (const CompetingEdgeGroup& g : from.groups_) {
      if (keep(g.source_node)) groups_.insert_or_assign(g);
    }
  }
  // Whether every node name (competing group) belongs to a node of this
  // base: then a base with the same nodes takes them whole.
  bool names_on_nodes() const;
  bool groups_on_nodes() const;
  void set_node_name(NodeId id, std::string_view name) { names_.set(id, name); }
  void set_edge_weight(EdgeId id, GaussianPosterior w) { weights_.set(id.value, w); }
  GaussianPosterior* edge_weight_mut(EdgeId id) { return weights_.find(id.value); }
  StoredEdge* stored_edge(EdgeId id) {
    const std::uint32_t pos = edge_index_.find(id.value);
    return pos == PositionIndex::kNone ? nullptr : &edges_[pos];
  }
  void index_first_edge(const StoredEdge& rec, std::uint32_t pos);
  void rebuild_first_edge_index();
  // Adds every edge appended unindexed (place_edge) to the first-edge
  // index: what index_first_edge called for each as it was appended
  // gives, in one walk.
  void index_new_edges();

  static std::uint64_t corr_key(NodeId node, Sym key) {
    return (std::uint64_t{node.value} << 32) | key;
  }

  StringTable strings_;
  std::vector<StoredNode> nodes_;
  // The label of the nodes placed so far (one_node_label): it counts them
  // while it has seen every one (`counted` == nodes_.size()), and a base
  // whose nodes come from elsewhere without it never counts again.
  struct NodeLabels {
    Sym label = kNoSym;
    std::size_t counted = 0;
    bool mixed = false;
  };
  NodeLabels node_labels_;
  // The attributes of every node, names and beliefs in two arrays of the
  // same length (a node's list is one range of both): a reader of beliefs
  // touches 16 bytes per attribute, with no name beside it.
  std::vector<Sym> attr_names_;
  // Read at random by node (a rule's actions): on huge pages when large.
  std::vector<GaussianPosterior, util::HugePageAllocator<GaussianPosterior>> attr_beliefs_;
  // Nonzero while every node at position p lists its attributes at
  // [p * attr_stride_, (p + 1) * attr_stride_): what building nodes of one
  // kind in order gives (every node of the schema's type has the same
  // attributes). Zero once some node breaks it, or while there is no node
  // or the first node has no attribute.
  std::uint32_t attr_stride_ = 0;
  // While the stride holds and every node lists the same names: those
  // names (empty otherwise).
  std::vector<Sym> stride_names_;
  std::vector<StoredEdge> edges_;
  PositionIndex node_index_;
  PositionIndex edge_index_;
  // First edge of each (source, type) pair, kept only for the types that
  // have had a competing edge: for the other types every pair's first edge is
  // independent, so the answer is known without an entry.
  FirstEdgeIndex first_edge_;
  std::vector<bool> type_indexed_;  // by type symbol
  // The edges appended without being indexed: from position `from` on
  // (kNoPosition when every edge is indexed). Their competing edges mark
  // their types in type_indexed_ as they come; the types marked so are
  // listed, as their earlier edges are not indexed yet either.
  static constexpr std::uint32_t kNoPosition = 0xffffffffu;
  struct WaitingEdges {
    std::uint32_t from = kNoPosition;
    std::size_t competing = 0;
    std::vector<Sym> newly_indexed;
    void note_competing(std::vector<bool>& type_indexed, Sym type);
  };
  WaitingEdges waiting_;
  CompetingGroupTable groups_;
  std::unordered_map<std::uint64_t, double, IdHash> correlations_;
  NameStore names_;
  IdMap<GaussianPosterior> weights_;
  // Forgotten by BeliefGraph::compact before any change.
  EdgesStamp edges_stamp_;
};

template <class F>
void NodeView::for_each_attr(F&& f) const {
  if (pending_) {
    for (const auto& [name, post] : pending_->attrs) f(std::string_view(name), post);
    return;
  }
  const StoredNode& n = base_->nodes_[pos_];
  for (std::uint32_t i = n.attr_begin; i < n.attr_begin + n.attr_count; ++i) {
    f(base_->strings_.text(base_->attr_names_[i]), base_->attr_beliefs_[i]);
  }
}

}  // namespace nivorel::engine::graph
