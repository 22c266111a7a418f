// Identifiers of nodes, edges and competing groups inside one graph: dense
// unsigned 32-bit numbers, printed in messages as `NodeId(3)`.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

namespace nivorel::engine::graph {

// The word hash used by every map keyed by identifiers: one multiply and a
// rotate, cheap and good enough for dense keys.
struct IdHash {
  // Multiplier of mix(); changing it changes every id hash, and with it the bucket layout and
  // iteration order of unordered containers keyed by ids.
  static constexpr std::uint64_t kSeed = 0x517cc1b727220a95ULL;
  // The low bits of a product depend only on the low bits of x, so rotating left by 26 (26 + 38 =
  // 64) moves the better-mixed high bits into the low end; id 0 hashes to 0.
  static std::size_t mix(std::uint64_t x) noexcept {
    std::uint64_t h = x * kSeed;
    // Where size_t is 32 bits, the cast keeps only the low half of the rotated word.
    return static_cast<std::size_t>((h << 26) | (h >> 38));
  }
  template <class Id>
  std::size_t operator()(const Id& id) const noexcept {
    // Id types expose their number as `value`; anything else, such as a plain integer, is
    // converted to 64 bits and mixed the same way, so NodeId(5) and 5 hash alike.
    if constexpr (requires { id.value; }) {
      return mix(id.value);
    } else {
      return mix(static_cast<std::uint64_t>(id));
    }
  }
};

// Each id is its own struct, so a NodeId cannot be passed where an EdgeId is wanted; the
// constructor is explicit, comparison orders by value, and a default id holds 0.
#define NIVOREL_GRAPH_ID(Name)                                                  \
  struct Name {                                                                 \
    std::uint32_t value = 0;                                                    \
    constexpr Name() = default;                                                 \
    constexpr explicit Name(std::uint32_t v) : value(v) {}                      \
    friend constexpr auto operator<=>(Name, Name) = default;                    \
    friend constexpr bool operator==(Name, Name) = default;                     \
  };                                                                            \
  inline void append_debug(std::string& out, Name id) {                         \
    out += #Name "(";                                                           \
    out += std::to_string(id.value);                                            \
    out += ')';                                                                 \
  }                                                                             \
  inline std::string debug_text(Name id) {                                      \
    std::string out;                                                            \
    append_debug(out, id);                                                      \
    return out;                                                                 \
  }

NIVOREL_GRAPH_ID(NodeId)
NIVOREL_GRAPH_ID(EdgeId)
NIVOREL_GRAPH_ID(CompetingGroupId)

#undef NIVOREL_GRAPH_ID

}  // namespace nivorel::engine::graph

// These let std::unordered_map and std::unordered_set take the ids without naming IdHash.
template <>
struct std::hash<nivorel::engine::graph::NodeId> : nivorel::engine::graph::IdHash {};
template <>
struct std::hash<nivorel::engine::graph::EdgeId> : nivorel::engine::graph::IdHash {};
template <>
struct std::hash<nivorel::engine::graph::CompetingGroupId> : nivorel::engine::graph::IdHash {};
