#include "core/engine/rule_exec/match/type_spans.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "util/road_counts.hpp"

namespace nivorel::engine::rule_exec {
namespace {

// Past this many types no more spans are kept for a base.
constexpr std::size_t kMostTypes = 64;

struct TypeSpan {
  graph::Sym type;
  StoredSpan span;
};

// The spans kept for the base whose edges stamp is `stamp` (0: none).
struct KeptSpans {
  std::uint64_t stamp = 0;
  std::vector<TypeSpan> spans;
};

KeptSpans& kept() {
  thread_local KeptSpans spans;
  return spans;
}

}  // namespace

std::optional<StoredSpan> kept_span_of(const graph::BeliefGraphInner& base, std::span<const graph::Sym> types) {
  const KeptSpans& k = kept();
  if (k.stamp == 0 || k.stamp != base.edges_stamp()) return std::nullopt;
  StoredSpan out{base.edge_count(), 0};
  for (const graph::Sym type : types) {
    auto it = std::find_if(k.spans.begin(), k.spans.end(), [&](const TypeSpan& s) { return s.type == type; });
    if (it == k.spans.end()) return std::nullopt;
    if (it->span.first == it->span.end) continue;  // no edge of the type
    out.first = std::min(out.first, it->span.first);
    out.end = std::max(out.end, it->span.end);
  }
  NIVOREL_ROAD("type-spans.reused");
  if (out.end <= out.first) return StoredSpan{};
  return out;
}

void keep_spans(const graph::BeliefGraphInner& base, std::span<const graph::Sym> types,
                std::span<const StoredSpan> spans) {
  KeptSpans& k = kept();
  const std::uint64_t stamp = base.edges_stamp();
  if (k.stamp != stamp) {
    // Forgotten first, so that spans left half kept (an allocation that
    // fails) are never taken for this base's.
    k.stamp = 0;
    k.spans.clear();
  }
  for (std::size_t t = 0; t < types.size(); ++t) {
    const bool known = std::any_of(k.spans.begin(), k.spans.end(), [&](const TypeSpan& s) { return s.type == types[t]; });
    if (!known && k.spans.size() < kMostTypes) k.spans.push_back({types[t], spans[t]});
  }
  k.stamp = stamp;
  NIVOREL_ROAD("type-spans.found");
}

}  // namespace nivorel::engine::rule_exec
