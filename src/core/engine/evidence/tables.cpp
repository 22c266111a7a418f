// The lookup tables of a build: names, nodes, edges and groups.
#include "core/engine/evidence/build_state.hpp"
#include "core/engine/evidence/label_hash.hpp"

#include "core/engine/run_limits/run_limits.hpp"

#include <algorithm>
#include <cstring>

namespace nivorel::engine::evidence::detail {

NodeName Observations::node(std::size_t i, unsigned which) const {
  if (i >= first_.size()) {
    const std::size_t j = i - first_.size();
    const RuntimeObservations::Record& r = added_->records()[j];
    if (which == 1 && !r.is_edge()) return {};
    const std::uint32_t n = which == 0 ? r.node : r.dst();
    return NodeName{added_->node_type(n), added_->node_label(n)};
  }
  const ast::NodeRef* ref = first_[i].visit(util::Overloaded{
      [which](const ast::ObserveStmt::Edge& o) { return which == 0 ? &o.src : &o.dst; },
      [which](const ast::ObserveStmt::EdgeWeight& o) { return which == 0 ? &o.src : &o.dst; },
      [which](const ast::ObserveStmt::Attribute& o) { return which == 0 ? &o.node : nullptr; },
  });
  if (!ref) return {};
  return NodeName{ref->node_type, ref->label};
}

std::uint32_t NameTable::find(std::string_view name) const {
  if (names_.size() <= kScanLimit) {
    for (std::uint32_t i = 0; i < names_.size(); ++i) {
      if (same_name(names_[i], name)) return i;
    }
    return kNone;
  }
  auto it = map_.find(name);
  return it == map_.end() ? kNone : it->second;
}

std::uint32_t NameTable::add(std::string_view name) {
  if (const std::uint32_t known = find(name); known != kNone) return known;
  const auto fresh = static_cast<std::uint32_t>(names_.size());
  names_.push_back(name);
  if (names_.size() == kScanLimit + 1) {
    for (std::uint32_t i = 0; i < names_.size(); ++i) map_.emplace(names_[i], i);
  } else if (names_.size() > kScanLimit) {
    map_.emplace(name, fresh);
  }
  return fresh;
}

std::uint32_t NodeIndex::type_number(std::string_view type) {
  if (last_type_number_ == kNone || !same_name(type, last_type_)) {
    last_type_number_ = types_.add(type);
    last_type_ = type;
  }
  return last_type_number_;
}

NodeIndex::Key NodeIndex::key(std::string_view type, std::string_view label) {
  const std::uint32_t number = type_number(type);
  const std::uint64_t head = load_word(label, 0);
  return Key{number, static_cast<std::uint32_t>(label.size()), head, label_hash(number, label, head)};
}

bool NodeIndex::same(const Entry& e, const Key& key, std::string_view label) const {
  if (e.type != key.type || e.length != key.length) return false;
  if (e.length <= kInline) {
    std::uint64_t stored = 0;
    std::memcpy(&stored, e.bytes, kInline);
    return stored == key.head;
  }
  return label_of(static_cast<std::uint32_t>(&e - entries_.data())) == label;
}

std::uint32_t NodeIndex::insert(const Key& key, std::string_view label) {
  const auto fresh = static_cast<std::uint32_t>(entries_.size());
  const std::uint32_t number = table_.find_or_insert(
      key.hash, [&](std::uint32_t n) { return same(entries_[n], key, label); }, fresh);
  if (number == fresh) entries_.push_back(entry(key.type, label, key.head, labels_));
  return number;
}

NodeIndex::Entry NodeIndex::entry(std::uint32_t type, std::string_view label, std::uint64_t head,
                                  std::string& labels) {
  Entry e{{}, static_cast<std::uint32_t>(label.size()), type};
  if (label.size() <= kInline) {
    std::memcpy(e.bytes, &head, kInline);
  } else {
    const std::uint64_t offset = labels.size();
    std::memcpy(e.bytes, &offset, sizeof offset);
    labels.append(label);
  }
  return e;
}

void NodeIndex::append_new(std::uint32_t type, std::string_view label) {
  entries_.push_back(entry(type, label, load_word(label, 0), labels_));
}

std::uint64_t NodeIndex::label_prefix(std::uint32_t number) const {
  const std::string_view label = label_of(number);
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < kInline; ++i) {
    const auto byte = i < label.size() ? static_cast<unsigned char>(label[i]) : 0u;
    prefix = prefix << 8 | byte;
  }
  return prefix;
}

std::uint32_t EdgeIndex::find(const graph::BeliefGraph& g, graph::NodeId src, graph::NodeId dst,
                              graph::Sym type, std::size_t* free_slot) {
  // Edges of this build are stored straight in the base (put_new_edge),
  // with ids equal to their positions: the keys are read from the stored
  // records, without building a view of each.
  const graph::BeliefGraphInner& base = g.base();
  table_.reserve_one();
  return table_.find(
      hash(src, dst),
      [&](std::uint32_t n) {
        const graph::StoredEdge& e = base.stored_edge_at(n);
        return e.src == src && e.dst == dst && e.type() == type;
      },
      free_slot);
}

std::uint32_t GroupIndex::number(GroupKey key, std::uint32_t* planned) {
  if (planned) {
    if (*planned == kNone) *planned = count_++;
    return *planned;
  }
  const auto fresh = static_cast<std::uint32_t>(keys_.size());
  const std::uint32_t n = table_.find_or_insert(
      hash(key), [&](std::uint32_t k) { return keys_[k] == key; }, fresh);
  if (n != fresh) return numbers_[n];
  keys_.push_back(key);
  numbers_.push_back(count_);
  return count_++;
}

bool PlannedDestinations::assign(std::vector<PlannedDestination> pairs, std::size_t nodes) {
  // Bucketed by source (a counting sort), then each source's few pairs
  // sorted and made unique where they lie.
  begin_.assign(nodes + 1, 0);
  for (const PlannedDestination& p : pairs) ++begin_[p.group.src + 1];
  for (std::size_t n = 0; n < nodes; ++n) begin_[n + 1] += begin_[n];
  decl_.resize(pairs.size());
  dst_.resize(pairs.size());
  {
    std::vector<std::uint32_t> next(begin_.begin(), begin_.end() - 1);
    for (const PlannedDestination& p : pairs) {
      const std::uint32_t at = next[p.group.src]++;
      decl_[at] = p.group.decl;
      dst_[at] = graph::NodeId(p.dst);
    }
  }
  pairs = {};
  run_limits::Poller poll;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> run;
  std::uint32_t out = 0;
  pairs_ = 0;
  for (std::size_t n = 0; n < nodes; ++n) {
    const std::uint32_t first = begin_[n], last = begin_[n + 1];
    begin_[n] = out;
    if (poll.stop_requested(1 + last - first)) return false;
    run.clear();
    for (std::uint32_t k = first; k < last; ++k) run.emplace_back(decl_[k], dst_[k].value);
    std::sort(run.begin(), run.end());
    for (std::size_t k = 0; k < run.size(); ++k) {
      if (k > 0 && run[k] == run[k - 1]) continue;
      pairs_ += k == 0 || run[k].first != run[k - 1].first;
      decl_[out] = run[k].first;
      dst_[out] = graph::NodeId(run[k].second);
      ++out;
    }
  }
  begin_[nodes] = out;
  decl_.resize(out);
  decl_.shrink_to_fit();
  dst_.resize(out);
  dst_.shrink_to_fit();
  group_.assign(out, kNone);
  return true;
}

PlannedDestinations::Run PlannedDestinations::find(GroupKey key) {
  if (key.src + std::size_t{1} >= begin_.size()) return {};
  std::uint32_t k = begin_[key.src];
  const std::uint32_t last = begin_[key.src + 1];
  while (k < last && decl_[k] < key.decl) ++k;
  std::uint32_t end = k;
  while (end < last && decl_[end] == key.decl) ++end;
  if (end == k) return {};
  return Run{{dst_.data() + k, end - k}, &group_[k]};
}

}  // namespace nivorel::engine::evidence::detail
