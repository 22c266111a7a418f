// The visiting order of a fold with order_by: the selected nodes, listed in
// id order with their keys, sorted stably by key.
//
// The order: ascending keys, -0 equal to 0, every NaN after every number
// and equal to every other NaN; nodes with equal keys keep the order they
// were listed in (id order). That is the order std::stable_sort gives with
// the comparator "a is not NaN, and b is NaN or a < b".
//
// Each node is listed with its key's order bits (key_order_bits), a 64-bit
// number whose unsigned order is that order: the bits of key + 0.0 (which
// turns -0 into +0 and leaves every other value as it is) with the sign bit
// flipped for a positive key and every bit flipped for a negative one, so
// that a negative key of larger magnitude comes first; and the largest
// number for every NaN. Two keys are equal in the order exactly when their
// order bits are equal (-0 and +0 share their bits, every NaN has the
// largest), and one comes first exactly when its order bits are smaller,
// so a stable sort by the bits gives the sequence the stable sort by keys
// gives. The roads (sort_fold_order chooses):
// - `fold-order.listed`: the nodes are in order as listed (always so
//   without order_by, where the key is the id): nothing moves.
// - `fold-order.merge`: at most kRadixFrom nodes: run_limits::
//   polled_stable_sort by the bits.
// - `fold-order.radix`: more nodes: run_limits::polled_radix_sort_top_first
//   on the bits (polled_radix_sort itself below its kTopFirstFrom nodes).
//   Each pass moves the nodes of one digit value in the order they stand,
//   so the sort is stable.
//
// Polls: both roads poll every run_limits::kSortPart nodes of work, and a
// sort of at most that many once, before it starts. A stopped sort returns
// false and leaves the nodes in some order (each once); the fold then fails
// with the interrupted error.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/engine/graph/ids.hpp"

namespace nivorel::engine::metrics {

// A selected node, listed for the sort.
struct FoldEntry {
  graph::NodeId node;
  std::uint32_t pos;    // in the graph's base
  std::uint64_t order;  // key_order_bits of its key
};

// key's order bits (see above).
[[nodiscard]] inline std::uint64_t key_order_bits(double key) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(key + 0.0);
  const std::uint64_t flip = (bits >> 63) != 0 ? ~std::uint64_t{0} : std::uint64_t{1} << 63;
  return std::isnan(key) ? ~std::uint64_t{0} : bits ^ flip;
}

// The radix road takes sorts of more than this many nodes: below it the
// radix passes' counts cost more than the merges.
inline constexpr std::size_t kRadixFrom = 128;

// Sorts `entries` into the fold's visiting order by the road their number
// chooses; false when the run was stopped.
[[nodiscard]] bool sort_fold_order(std::vector<FoldEntry>& entries);

// The radix road itself, whatever the number of entries (the tests hold it
// against std::stable_sort by key).
[[nodiscard]] bool radix_sort_fold_order(std::vector<FoldEntry>& entries);

}  // namespace nivorel::engine::metrics
