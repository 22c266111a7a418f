#include "core/engine/rule_exec/match/type_spans.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "util/road_counts.hpp"

namespace nivorel::engine::rule_exec {
namespace {

// Past this many types a base's spans are not kept: the walk reads every
// position.
constexpr std::size_t kMostTypes = 64;

struct TypeSpan {
  graph::Sym type;
  std::uint32_t first;
  std::uint32_t end;
};

// The spans of the base whose edges stamp is `stamp` (0: none yet), kept
// on this thread; `every` when the base has too many types to keep them.
struct KeptSpans {
  std::uint64_t stamp = 0;
  bool every = false;
  std::vector<TypeSpan> spans;
};

void find_spans(const graph::BeliefGraphInner& base, KeptSpans& kept) {
  NIVOREL_ROAD("type-spans.found");
  kept.spans.clear();
  kept.every = false;
  std::size_t at = 0;  // the span of the previous edge: edges of a type mostly follow each other
  for (std::size_t i = 0, n = base.edge_count(); i < n; ++i) {
    const graph::Sym type = base.stored_edge_at(i).type();
    if (at >= kept.spans.size() || kept.spans[at].type != type) {
      at = 0;
      while (at < kept.spans.size() && kept.spans[at].type != type) ++at;
      if (at == kept.spans.size()) {
        if (kept.spans.size() == kMostTypes) {
          kept.every = true;
          kept.spans.clear();
          return;
        }
        kept.spans.push_back({type, static_cast<std::uint32_t>(i), 0});
      }
    }
    kept.spans[at].end = static_cast<std::uint32_t>(i + 1);
  }
}

}  // namespace

StoredSpan stored_span_of(const graph::BeliefGraphInner& base, std::span<const graph::Sym> types) {
  thread_local KeptSpans kept;
  const std::uint64_t stamp = base.edges_stamp();
  if (stamp != kept.stamp) {
    // Forgotten first, so that spans left half found (an allocation that
    // fails) are never taken for this base's.
    kept.stamp = 0;
    find_spans(base, kept);
    kept.stamp = stamp;
  } else {
    NIVOREL_ROAD("type-spans.reused");
  }
  if (kept.every) return {0, base.edge_count()};
  StoredSpan out{base.edge_count(), 0};
  for (const graph::Sym type : types) {
    for (const TypeSpan& s : kept.spans) {
      if (s.type != type) continue;
      out.first = std::min<std::size_t>(out.first, s.first);
      out.end = std::max<std::size_t>(out.end, s.end);
    }
  }
  if (out.end <= out.first) return {0, 0};
  return out;
}

}  // namespace nivorel::engine::rule_exec
