// The lookup tables of a build: names, nodes, edges and groups.
#include "core/engine/evidence/build_state.hpp"
#include "core/engine/evidence/label_hash.hpp"

#include "core/engine/run_limits/run_limits.hpp"

#include <algorithm>
#include <cstring>

namespace nivorel::engine::evidence::detail {

// A row number at or past first_.size() names a record of the runtime store, counted from its
// start: with three parsed statements, i = 5 reads records()[2]. `which` 0 asks for the source or
// attribute node, 1 for the destination, which an attribute record does not have, so it gets an
// empty name.
NodeName Observations::node(std::size_t i, unsigned which) const {
  if (i >= first_.size()) {
    const std::size_t j = i - first_.size();
    const RuntimeObservations::Record& r = added_->records()[j];
    if (which == 1 && !r.is_edge()) return {};
    const std::uint32_t n = which == 0 ? r.node : r.dst();
    return NodeName{added_->node_type(n), added_->node_label(n)};
  }
  // For a parsed statement the visitor picks the node reference; an attribute asked for its
  // destination yields nullptr, turned into an empty name just below.
  const ast::NodeRef* ref = first_[i].visit(util::Overloaded{
      [which](const ast::ObserveStmt::Edge& o) { return which == 0 ? &o.src : &o.dst; },
      [which](const ast::ObserveStmt::EdgeWeight& o) { return which == 0 ? &o.src : &o.dst; },
      [which](const ast::ObserveStmt::Attribute& o) { return which == 0 ? &o.node : nullptr; },
  });
  if (!ref) return {};
  return NodeName{ref->node_type, ref->label};
}

// Small tables are scanned with same_text and keep map_ empty; the map is consulted only once the
// table holds more than kScanLimit names. Returns kNone when the name is absent.
std::uint32_t NameTable::find(std::string_view name) const {
  if (names_.size() <= kScanLimit) {
    for (std::uint32_t i = 0; i < names_.size(); ++i) {
      if (same_text(names_[i], name)) return i;
    }
    return kNone;
  }
  auto it = map_.find(name);
  return it == map_.end() ? kNone : it->second;
}

// A duplicate gets its earlier number back, so numbers follow first insertion. The insertion that
// takes the table past kScanLimit fills map_ with every name so far, the new one included; each
// later insertion adds only itself.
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

// With a runtime store attached, each of its text numbers is resolved to an edge declaration once
// here, so records can be matched by text number instead of by text during the build.
BuildState::BuildState(const ModelIndex& idx, Observations obs) : index(idx), observations(obs) {
  if (const RuntimeObservations* added = observations.added()) {
    store_edge_decls_.resize(added->text_count());
    for (std::uint32_t t = 0; t < store_edge_decls_.size(); ++t) {
      store_edge_decls_[t] = index.edge_decl(added->text(t));
    }
  }
}

namespace {

// Orders by declaration, then destination; entries equal in both compare equal, which sorting,
// deduplication and find() all rely on.
bool entry_less(const EdgeIndex::Entry& a, const EdgeIndex::Entry& b) {
  return a.decl != b.decl ? a.decl < b.decl : a.dst < b.dst;
}

// Sources name few edges as a rule: their entries are sorted by insertion,
// which for a handful beats the library sort's setup.
constexpr std::uint32_t kSmallRun = 16;

// `first + (first != last)` starts at the second entry, or at `last` for an empty run, so the
// insertion loop never reads before `first`.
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

// Prefix sum over the counts: counts 2, 0, 1 give begin_ = [0, 2, 0, 1], then [0, 2, 2, 3], and 3
// entries are allocated. The entries are left uninitialised, so each slot must be written before
// assign() reads it.
void EdgeIndex::place() {
  // begin_[n + 1] holds the count of source n: summed, begin_[n] is where
  // the entries of n begin.
  const std::size_t nodes = begin_.size() - 1;
  for (std::size_t n = 0; n < nodes; ++n) begin_[n + 1] += begin_[n];
  entries_ = std::make_unique_for_overwrite<Entry[]>(begin_[nodes]);
}

// Compacts each source's run in place: `out` never passes `k`, so a write never overwrites an
// entry not yet read.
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
    // Weighted by one more than the run's length, so sources without entries still count toward
    // the poll.
    if (poll.stop_requested(1 + last - first)) return false;
    sort_run(&entries_[first], &entries_[last]);
    for (std::uint32_t k = first; k < last; ++k) {
      const Entry e = entries_[k];
      // The first entry of a run is never compared, since entries_[out - 1] then belongs to the
      // previous source. An exact repeat is dropped; a new destination under the same declaration
      // is kept but not counted again.
      if (k > first) {
        const Entry& before = entries_[out - 1];
        if (e.decl == before.decl && e.dst == before.dst) continue;
        if (e.decl == before.decl) {
          entries_[out++] = e;
          continue;
        }
      }
      // Counted once per (source, declaration) group, at its first entry; a declaration beyond
      // `competing` counts as not competing.
      competing_pairs_ += e.decl < competing.size() && competing[e.decl];
      entries_[out++] = e;
    }
  }
  begin_[nodes] = out;
  return true;
}

EdgeIndex::Entry* EdgeIndex::find(graph::NodeId src, std::uint32_t decl, graph::NodeId dst) {
  // Widened so adding one cannot wrap; a source past the table has no entries.
  if (src.value + std::size_t{1} >= begin_.size()) return nullptr;
  Entry* first = &entries_[begin_[src.value]];
  Entry* last = &entries_[begin_[src.value + 1]];
  // The two kNone fields are never read by entry_less, which compares only decl and dst.
  const Entry key{decl, dst.value, kNone, kNone};
  // Long runs jump to the first candidate by binary search; the scan then stops as soon as an
  // entry sorts above the key.
  if (last - first > kSmallRun) first = std::lower_bound(first, last, key, entry_less);
  for (; first < last; ++first) {
    if (first->decl == decl && first->dst == dst.value) return first;
    if (entry_less(key, *first)) break;
  }
  return nullptr;
}

// The span of every entry of `src` sharing at's declaration, found by binary search on each side
// of `at`, which must point into src's run.
std::span<EdgeIndex::Entry> EdgeIndex::pair_of(graph::NodeId src, Entry* at) {
  Entry* const first = &entries_[begin_[src.value]];
  Entry* const last = &entries_[begin_[src.value + 1]];
  const std::uint32_t decl = at->decl;
  const auto below = [](const Entry& e, std::uint32_t d) { return e.decl < d; };
  const auto above = [](std::uint32_t d, const Entry& e) { return d < e.decl; };
  return {std::lower_bound(first, at, decl, below), std::upper_bound(at, last, decl, above)};
}

}  // namespace nivorel::engine::evidence::detail
