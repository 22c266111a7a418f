/*
 * Implements reading and changing a graph's flat base: node and edge views over packed records,
 * the per-node name store, attribute lookup, correlations, node and edge placement, and upkeep of
 * the first-edge index. A node's attributes are appended to the two parallel arrays and then
 * sorted by symbol in place_node, so that attr_slot can binary-search them. track_attr_stride
 * records whether every list lies at a fixed stride and whether all lists share names, which lets
 * lookups skip node records. Appended edges are indexed at once or left waiting for
 * index_new_edges, which covers them in one walk. apply folds a logged GraphDelta into an unshared
 * base.
 */
#include "core/engine/graph/base.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

namespace nivorel::engine::graph {

// ---------------------------------------------------------------- StoredEdge

// ------------------------------------------------------------------ NodeView

NodeId NodeView::id() const { return pending_ ? pending_->id : base_->nodes_[pos_].id; }

std::string_view NodeView::label() const { return *label_shared(); }

// A pending node carries its own label; a stored node resolves its label symbol through the base's
// string table.
const SharedStr& NodeView::label_shared() const {
  return pending_ ? pending_->label : base_->strings_.shared(base_->nodes_[pos_].label);
}

// A pending node searches its own name map; a stored node turns the name into a symbol and
// binary-searches its sorted list.
std::optional<GaussianPosterior> NodeView::attr(std::string_view name) const {
  if (pending_) {
    auto it = pending_->attrs.find(name);
    if (it == pending_->attrs.end()) return std::nullopt;
    return it->second;
  }
  // A name that was never interned yields no symbol, so no stored node can have that attribute.
  auto slot = base_->attr_slot(pos_, name);
  if (!slot) return std::nullopt;
  return base_->attr_beliefs_[*slot];
}

std::size_t NodeView::attr_count() const {
  return pending_ ? pending_->attrs.size() : base_->nodes_[pos_].attr_count;
}

// A pending node is copied whole; a stored node is rebuilt with its label, and each attribute text
// is copied into the map as a key.
NodeData NodeView::to_data() const {
  if (pending_) return *pending_;
  NodeData out{label_shared(), {}, id()};
  for_each_attr([&](std::string_view name, const GaussianPosterior& p) {
    out.attrs.emplace(std::string(name), p);
  });
  return out;
}

// ------------------------------------------------------------------- EdgeMut

EdgeId EdgeMut::id() const { return base_->edges_[pos_].id; }
NodeId EdgeMut::src() const { return base_->edges_[pos_].src; }
NodeId EdgeMut::dst() const { return base_->edges_[pos_].dst; }
std::string_view EdgeMut::edge_type() const {
  return base_->strings_.text(base_->edges_[pos_].type());
}
EdgePosterior EdgeMut::posterior() const { return base_->edges_[pos_].posterior(); }

// The index only covers types that have a competing edge, so switching an edge between competing
// and independent rebuilds it. A change of the same kind keeps the stored positions valid, because
// first_edge_group reads the posterior only when asked.
void EdgeMut::set_posterior(const EdgePosterior& posterior) {
  StoredEdge& e = base_->edges_[pos_];
  bool kind_changes = e.is_competing() != posterior.is_competing();
  e.set_posterior(posterior);
  if (kind_changes) base_->rebuild_first_edge_index();
}

// ----------------------------------------------------------------- NameStore

std::optional<std::string_view> NameStore::find(NodeId id) const {
  // A name is the substring of text_ given by its slot's offset and length.
  const Slot* s = slots_.find(id.value);
  if (!s) return std::nullopt;
  return std::string_view(text_).substr(s->offset, s->length);
}

// Example: setting "ab" and then "cde" for one id leaves text_ as "abcde", with the slot at offset
// 2 and length 3.
void NameStore::set(NodeId id, std::string_view name) {
  // A replaced name leaves its old bytes behind; names are set once in
  // practice (when a graph is built from evidence).
  Slot s{text_.size(), name.size()};
  text_.append(name);
  slots_.set(id.value, s);
}

// --------------------------------------------------------- BeliefGraphInner

EdgeView BeliefGraphInner::edge_at(std::size_t pos) const {
  // The view points at the type's shared string inside this base's table; it does not hold its own
  // copy.
  const StoredEdge& e = edges_[pos];
  return EdgeView{e.id, e.src, e.dst, e.posterior(), &strings_.shared(e.type())};
}

std::optional<NodeView> BeliefGraphInner::find_node(NodeId id) const {
  std::uint32_t pos = node_index_.find(id.value);
  if (pos == PositionIndex::kNone) return std::nullopt;
  return node_at(pos);
}

std::optional<EdgeView> BeliefGraphInner::find_edge(EdgeId id) const {
  std::uint32_t pos = edge_index_.find(id.value);
  if (pos == PositionIndex::kNone) return std::nullopt;
  return edge_at(pos);
}

// Uses find rather than intern, so a read never adds strings to the table.
std::optional<std::uint32_t> BeliefGraphInner::attr_slot(std::uint32_t node_pos,
                                                         std::string_view name) const {
  auto sym = strings_.find(name);
  if (!sym) return std::nullopt;
  return attr_slot(node_pos, *sym);
}

// Both paths binary-search names sorted by symbol. Each list is sorted when its node is placed,
// and stride_names_ is a copy of one such list. Example: stride 3, shared names [4, 7, 9], node at
// position 2, name 7: the slot is 6 + 1 = 7.
std::optional<std::uint32_t> BeliefGraphInner::attr_slot(std::uint32_t node_pos, Sym name) const {
  const AttrRange r = attr_range(node_pos);
  if (!stride_names_.empty()) {
    // Every list holds these names: the node's own are not read.
    NIVOREL_ROAD("attr-list.shared-names");
    auto it = std::lower_bound(stride_names_.begin(), stride_names_.end(), name);
    if (it == stride_names_.end() || *it != name) return std::nullopt;
    return static_cast<std::uint32_t>(r.begin + static_cast<std::size_t>(it - stride_names_.begin()));
  }
  // Without shared names, the search runs only over this node's own range of attr_names_.
  auto first = attr_names_.begin() + static_cast<std::ptrdiff_t>(r.begin);
  auto last = first + r.count;
  auto it = std::lower_bound(first, last, name);
  if (it == last || *it != name) return std::nullopt;
  return static_cast<std::uint32_t>(it - attr_names_.begin());
}

// Ordering the two names makes (a, b) and (b, a) the same key. Example: "y" and "x" give "x|y".
std::string BeliefGraphInner::pair_key(std::string_view a, std::string_view b) {
  if (b < a) std::swap(a, b);
  std::string key;
  key.reserve(a.size() + b.size() + 1);
  key.append(a).append(1, '|').append(b);
  return key;
}

// Keys hold the node id in the high 32 bits and the pair key's symbol in the low 32 bits. The
// empty check skips building the key string.
std::optional<double> BeliefGraphInner::attr_correlation(NodeId node, std::string_view a,
                                                         std::string_view b) const {
  if (correlations_.empty()) return std::nullopt;
  auto key = strings_.find(pair_key(a, b));
  if (!key) return std::nullopt;
  auto it = correlations_.find(corr_key(node, *key));
  if (it == correlations_.end()) return std::nullopt;
  return it->second;
}

// Values with magnitude below 1e-12 count as zero and remove the entry, so only nonzero
// correlations are stored. Removal looks up the key without interning it.
void BeliefGraphInner::set_correlation(NodeId node, std::string_view a, std::string_view b,
                                       double rho) {
  std::string key = pair_key(a, b);
  if (std::fabs(rho) < 1e-12) {
    if (auto sym = strings_.find(key)) correlations_.erase(corr_key(node, *sym));
    return;
  }
  correlations_.insert_or_assign(corr_key(node, strings_.intern(key)), rho);
}

// The caller has already appended this node's attributes from attr_begin onward; the count is
// whatever was appended since then.
void BeliefGraphInner::place_node(NodeId id, Sym label, std::uint32_t attr_begin) {
  sort_attrs_from(attr_begin);
  StoredNode rec{id, label, attr_begin, static_cast<std::uint32_t>(attr_names_.size() - attr_begin)};
  std::uint32_t pos = node_index_.find(id.value);
  // For a replacement, the correlations whose high 32 bits equal the node id are erased.
  if (pos != PositionIndex::kNone) {
    // A replaced node loses its correlations; its old attribute range is
    // left unused (replacement is rare: only a caller's own re-insertion).
    std::erase_if(correlations_,
                  [&](const auto& entry) { return (entry.first >> 32) == id.value; });
    nodes_[pos] = rec;
    if (label != node_labels_.label) node_labels_.mixed = true;
    track_attr_stride(pos, false);
    return;
  }
  // The label is tracked only while every node has been counted; once counted falls behind
  // nodes_.size(), it never catches up, and one_node_label returns none.
  if (node_labels_.counted == nodes_.size()) {
    if (nodes_.empty()) node_labels_.label = label;
    if (label != node_labels_.label) node_labels_.mixed = true;
    ++node_labels_.counted;
  }
  node_index_.append(id.value, static_cast<std::uint32_t>(nodes_.size()));
  nodes_.push_back(rec);
  track_attr_stride(nodes_.size() - 1, true);
}

// The check requires strictly rising symbols, so a list already in order is left as it is.
// Otherwise the names and beliefs are sorted together, so the two parallel arrays stay aligned.
void BeliefGraphInner::sort_attrs_from(std::uint32_t begin) {
  const std::size_t end = attr_names_.size();
  bool sorted = true;
  for (std::size_t i = begin + 1; i < end && sorted; ++i) sorted = attr_names_[i - 1] < attr_names_[i];
  if (sorted) return;
  std::vector<StoredAttr> list;
  list.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) list.push_back({attr_names_[i], attr_beliefs_[i]});
  std::sort(list.begin(), list.end(), [](const StoredAttr& a, const StoredAttr& b) { return a.name < b.name; });
  for (std::size_t i = begin; i < end; ++i) {
    attr_names_[i] = list[i - begin].name;
    attr_beliefs_[i] = list[i - begin].posterior;
  }
}

// The first appended node sets the stride: its count when its list starts at 0, else 0. Its names
// also become the shared names. Any replacement, or any node whose list is not exactly [pos *
// stride, +stride), clears both. Example: with stride 3, the node at position 2 must begin at 6
// with a count of 3.
void BeliefGraphInner::track_attr_stride(std::size_t pos, bool appended) {
  const StoredNode& n = nodes_[pos];
  const auto names = [&] {
    return std::span<const Sym>(attr_names_).subspan(n.attr_begin, n.attr_count);
  };
  if (appended && pos == 0) {
    attr_stride_ = n.attr_begin == 0 ? n.attr_count : 0;
    stride_names_.assign(names().begin(), names().end());
    return;
  }
  if (!appended || n.attr_count != attr_stride_ || n.attr_begin != pos * std::size_t{attr_stride_}) {
    attr_stride_ = 0;
    stride_names_.clear();
    return;
  }
  // A node with the right layout but different names drops only the shared names; the stride
  // stays.
  if (!stride_names_.empty() && !std::ranges::equal(names(), stride_names_)) stride_names_.clear();
}

// A null label is stored as the symbol of the empty text, so every record has a label symbol.
void BeliefGraphInner::put_node(const NodeData& node, NodeId id) {
  auto begin = static_cast<std::uint32_t>(attr_names_.size());
  for (const auto& [name, post] : node.attrs) append_attr(strings_.intern(name), post);
  Sym label = node.label ? strings_.intern(node.label) : strings_.intern(std::string_view());
  place_node(id, label, begin);
}

// The memo is sized to the whole source table on its first miss. After that, each source symbol is
// interned here at most once.
Sym BeliefGraphInner::translate(const StringTable& from, Sym s, std::vector<Sym>& syms) {
  if (s >= syms.size()) syms.resize(from.size(), kNoSym);
  if (syms[s] == kNoSym) syms[s] = strings_.intern(from.shared(s));
  return syms[s];
}

// The source list is sorted by the source's symbols, which need not keep their order once
// translated, so place_node sorts the copied list again.
void BeliefGraphInner::put_node_from(const NodeView& node, std::vector<Sym>& syms) {
  if (node.pending_) {
    put_node(*node.pending_, node.pending_->id);
    return;
  }
  const BeliefGraphInner& from = *node.base_;
  const StoredNode& n = from.nodes_[node.pos_];
  auto begin = static_cast<std::uint32_t>(attr_names_.size());
  for (std::uint32_t i = 0; i < n.attr_count; ++i) {
    append_attr(translate(from.strings_, from.attr_names_[n.attr_begin + i], syms),
                from.attr_beliefs_[n.attr_begin + i]);
  }
  place_node(n.id, translate(from.strings_, n.label, syms), begin);
}

void BeliefGraphInner::put_edge(const EdgeData& edge, EdgeId id) {
  Sym type = edge.edge_type ? strings_.intern(edge.edge_type) : strings_.intern(std::string_view());
  place_edge(StoredEdge(id, edge.src, edge.dst, type, edge.posterior));
}

void BeliefGraphInner::put_edge_from(const BeliefGraphInner& from, std::uint32_t pos,
                                     std::vector<Sym>& syms) {
  StoredEdge rec = from.edges_[pos];
  place_edge(StoredEdge(rec.id, rec.src, rec.dst, translate(from.strings_, rec.type(), syms),
                        rec.posterior()));
}

// A replacement keeps the index valid only when the source, the type and the competing kind are
// unchanged, since entries are keyed by (source, type) and hold positions. Any other change
// rebuilds the index.
void BeliefGraphInner::place_edge(const StoredEdge& rec, bool index_now) {
  std::uint32_t pos = edge_index_.find(rec.id.value);
  if (pos != PositionIndex::kNone) {
    const StoredEdge& old = edges_[pos];
    bool same = old.src == rec.src && old.type() == rec.type() &&
                old.is_competing() == rec.is_competing();
    edges_[pos] = rec;
    // An edge still waiting to be indexed is indexed from its new record.
    if (!same) rebuild_first_edge_index();
    return;
  }
  auto new_pos = static_cast<std::uint32_t>(edges_.size());
  edge_index_.append(rec.id.value, new_pos);
  edges_.push_back(rec);
  appended_edge(edges_.back(), new_pos, index_now);
}

void BeliefGraphInner::place_edge(EdgeId id, NodeId src, NodeId dst, Sym type,
                                  const EdgePosterior& posterior, bool index_now) {
  if (edge_index_.find(id.value) != PositionIndex::kNone) {
    place_edge(StoredEdge(id, src, dst, type, posterior), index_now);
    return;
  }
  const auto new_pos = static_cast<std::uint32_t>(edges_.size());
  edge_index_.append(id.value, new_pos);
  appended_edge(edges_.emplace_back(id, src, dst, type, posterior), new_pos, index_now);
}

// A deferred edge records the first unindexed position, and a competing edge marks its type for
// the walk that comes later.
void BeliefGraphInner::appended_edge(const StoredEdge& rec, std::uint32_t new_pos, bool index_now) {
  if (!index_now) {
    if (waiting_.from == kNoPosition) waiting_.from = new_pos;
    if (rec.is_competing()) waiting_.note_competing(type_indexed_, rec.type());
    return;
  }
  // Earlier edges go in first: each pair keeps its first edge.
  if (waiting_.from != kNoPosition) {
    index_new_edges();
    return;
  }
  index_first_edge(rec, new_pos);
}

// Types with no competing edge get no entries. A type's first competing edge backfills all earlier
// edges of its type, so an entry holds the first edge of each pair, even an independent one.
void BeliefGraphInner::index_first_edge(const StoredEdge& rec, std::uint32_t pos) {
  Sym type = rec.type();
  if (type >= type_indexed_.size()) type_indexed_.resize(std::size_t{type} + 1, false);
  if (!type_indexed_[type]) {
    if (!rec.is_competing()) return;
    // The type's first competing edge: index the earlier edges of the type.
    type_indexed_[type] = true;
    for (std::uint32_t i = 0; i < pos; ++i) {
      if (edges_[i].type() != type) continue;
      first_edge_.add_if_absent(FirstEdgeIndex::key(edges_[i].src, type), i);
    }
  }
  // add_if_absent keeps any earlier position already stored for the pair.
  first_edge_.add_if_absent(FirstEdgeIndex::key(rec.src, type), pos);
}

// Counts competing edges and lists each type the first time it is marked.
void BeliefGraphInner::WaitingEdges::note_competing(std::vector<bool>& type_indexed, Sym type) {
  ++competing;
  if (type >= type_indexed.size()) type_indexed.resize(std::size_t{type} + 1, false);
  if (type_indexed[type]) return;
  type_indexed[type] = true;
  newly_indexed.push_back(type);
}

// Treats every edge as waiting from position 0 and marks each type that has a competing edge, so a
// single walk rebuilds the whole index.
void BeliefGraphInner::rebuild_first_edge_index() {
  first_edge_.clear();
  type_indexed_.clear();
  waiting_ = WaitingEdges{};
  waiting_.from = 0;
  for (const StoredEdge& e : edges_) {
    if (e.is_competing()) waiting_.note_competing(type_indexed_, e.type());
  }
  index_new_edges();
}

void BeliefGraphInner::index_new_edges() {
  if (waiting_.from == kNoPosition) return;
  // Moving the state out leaves waiting_ reset before the walk begins.
  const WaitingEdges waiting = std::move(waiting_);
  waiting_ = WaitingEdges{};
  const std::uint32_t from = waiting.from;
  const auto count = static_cast<std::uint32_t>(edges_.size());
  // Without an indexed type there is nothing to add.
  if (from >= count || std::find(type_indexed_.begin(), type_indexed_.end(), true) == type_indexed_.end()) {
    return;
  }
  // index_first_edge for each edge in order leaves, for every type that has
  // a competing edge, the first position of each (source, type) pair among
  // all edges of that type, and nothing of other types. The types are
  // marked as their edges were stored (note_competing); adding their edges
  // in position order then gives the same entries (add_if_absent keeps
  // the first), with the earlier edges only of the types marked since, as
  // the others' are in already.
  std::vector<bool> newly(type_indexed_.size(), false);
  for (const Sym type : waiting.newly_indexed) newly[type] = true;
  // Each competing group usually stands for one pair: room for as many
  // more keys as there are groups, up to the waiting competing edges, so
  // the table rarely regrows during the walk (it still may: it is only
  // room).
  first_edge_.reserve(first_edge_.size() + std::min<std::size_t>(waiting.competing, groups_.size()));
  // An edge of an indexed type is added when it is among the waiting edges, or when its type was
  // newly marked; earlier edges of other types are already in the index.
  auto indexed = [&](std::uint32_t i, Sym type) {
    if (type >= type_indexed_.size() || !type_indexed_[type]) return false;
    return i >= from || newly[type];
  };
  // In chunks: the slots of a chunk's keys are fetched first, so that
  // their cache misses overlap instead of following one another.
  constexpr std::uint32_t kChunk = 32;
  std::uint64_t keys[kChunk];
  std::uint32_t positions[kChunk];
  // With no newly marked type, the walk starts at `from`; otherwise it starts at 0 to reach
  // earlier edges of the new types. Example: edges 0–9 indexed, 12 competing of type T, which was
  // never marked: the walk starts at 0 and adds only T's edges before 10, plus every waiting edge
  // of an indexed type.
  for (std::uint32_t first = waiting.newly_indexed.empty() ? from : 0; first < count;
       first += kChunk) {
    const std::uint32_t last = std::min(count, first + kChunk);
    std::uint32_t n = 0;
    for (std::uint32_t i = first; i < last; ++i) {
      const StoredEdge& e = edges_[i];
      if (!indexed(i, e.type())) continue;
      keys[n] = FirstEdgeIndex::key(e.src, e.type());
      positions[n] = i;
      first_edge_.prefetch(keys[n]);
      ++n;
    }
    for (std::uint32_t k = 0; k < n; ++k) first_edge_.add_if_absent(keys[k], positions[k]);
  }
}

// A type that was never indexed has only independent first edges, so it answers none without a
// lookup.
std::optional<CompetingGroupId> BeliefGraphInner::first_edge_group(
    NodeId src, std::string_view edge_type) const {
  auto sym = strings_.find(edge_type);
  if (!sym || *sym >= type_indexed_.size() || !type_indexed_[*sym]) return std::nullopt;
  std::uint32_t pos = first_edge_.find(FirstEdgeIndex::key(src, *sym));
  if (pos == FirstEdgeIndex::kNone) return std::nullopt;
  EdgePosterior first = edges_[pos].posterior();
  const auto* comp = first.as_competing();
  if (!comp) return std::nullopt;
  return comp->group;
}

// A NodeAttr delta for a missing node or attribute is dropped. An EdgePosterior delta changes only
// a stored independent edge. Node inserts, and every other kind (edge inserts), go through
// put_node or put_edge, which replace a record with the same id.
void BeliefGraphInner::apply(const GraphDelta& delta) {
  std::visit(
      [&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, GraphDelta::NodeAttr>) {
          std::uint32_t pos = node_index_.find(d.node.value);
          if (pos == PositionIndex::kNone) return;
          if (auto slot = attr_slot(pos, *d.attr)) attr_beliefs_[*slot] = d.new_posterior;
        } else if constexpr (std::is_same_v<D, GraphDelta::EdgePosterior>) {
          StoredEdge* e = stored_edge(d.edge);
          if (e && !e->is_competing()) e->set_posterior(d.new_posterior);
        } else if constexpr (std::is_same_v<D, GraphDelta::NodeInsert>) {
          put_node(*d.node, d.id);
        } else {
          put_edge(*d.edge, d.id);
        }
      },
      delta.change);
}

}  // namespace nivorel::engine::graph
