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

namespace {

bool entry_less(const EdgeIndex::Entry& a, const EdgeIndex::Entry& b) {
  return a.decl != b.decl ? a.decl < b.decl : a.dst < b.dst;
}

// Sources name few edges as a rule: their entries are sorted by insertion,
// which for a handful beats the library sort's setup.
constexpr std::uint32_t kSmallRun = 16;

void sort_run(EdgeIndex::Entry* first, EdgeIndex::Entry* last) {
  if (last - first > kSmallRun) {
    std::sort(first, last, entry_less);
    return;
  }
  for (EdgeIndex::Entry* i = first + (first != last); i < last; ++i) {
    const EdgeIndex::Entry e = *i;
    EdgeIndex::Entry* j = i;
    for (; j > first && entry_less(e, j[-1]); --j) *j = j[-1];
    *j = e;
  }
}

}  // namespace

void EdgeIndex::place() {
  // begin_[n + 1] holds the count of source n: summed, begin_[n] is where
  // the entries of n begin.
  const std::size_t nodes = begin_.size() - 1;
  for (std::size_t n = 0; n < nodes; ++n) begin_[n + 1] += begin_[n];
  entries_ = std::make_unique_for_overwrite<Entry[]>(begin_[nodes]);
}

bool EdgeIndex::assign(const std::vector<bool>& competing) {
  // Each source's entries are sorted and made unique where they lie.
  // Planning moved begin_[n] up to the end of n's entries, where n + 1's
  // begin: it moves back one place.
  const std::size_t nodes = begin_.size() - 1;
  for (std::size_t n = nodes; n > 0; --n) begin_[n] = begin_[n - 1];
  begin_[0] = 0;
  run_limits::Poller poll;
  std::uint32_t out = 0;
  competing_pairs_ = 0;
  for (std::size_t n = 0; n < nodes; ++n) {
    const std::uint32_t first = begin_[n], last = begin_[n + 1];
    begin_[n] = out;
    if (poll.stop_requested(1 + last - first)) return false;
    sort_run(&entries_[first], &entries_[last]);
    for (std::uint32_t k = first; k < last; ++k) {
      const Entry e = entries_[k];
      if (k > first) {
        const Entry& before = entries_[out - 1];
        if (e.decl == before.decl && e.dst == before.dst) continue;
        if (e.decl == before.decl) {
          entries_[out++] = e;
          continue;
        }
      }
      competing_pairs_ += e.decl < competing.size() && competing[e.decl];
      entries_[out++] = e;
    }
  }
  begin_[nodes] = out;
  return true;
}

EdgeIndex::Entry* EdgeIndex::find(graph::NodeId src, std::uint32_t decl, graph::NodeId dst) {
  if (src.value + std::size_t{1} >= begin_.size()) return nullptr;
  Entry* first = &entries_[begin_[src.value]];
  Entry* last = &entries_[begin_[src.value + 1]];
  const Entry key{decl, dst.value, kNone, kNone};
  if (last - first > kSmallRun) first = std::lower_bound(first, last, key, entry_less);
  for (; first < last; ++first) {
    if (first->decl == decl && first->dst == dst.value) return first;
    if (entry_less(key, *first)) break;
  }
  return nullptr;
}

std::span<EdgeIndex::Entry> EdgeIndex::pair_of(graph::NodeId src, Entry* at) {
  Entry* const first = &entries_[begin_[src.value]];
  Entry* const last = &entries_[begin_[src.value + 1]];
  const std::uint32_t decl = at->decl;
  const auto below = [](const Entry& e, std::uint32_t d) { return e.decl < d; };
  const auto above = [](std::uint32_t d, const Entry& e) { return d < e.decl; };
  return {std::lower_bound(first, at, decl, below), std::upper_bound(at, last, decl, above)};
}

}  // namespace nivorel::engine::evidence::detail
