// The depth-first join of a rule's patterns (in plan order).
//
// For each candidate of the pattern at a depth, in list order: a source or
// destination variable bound by an earlier pattern to another node skips the
// candidate; an edge variable bound by an earlier pattern skips every
// candidate (one edge variable in two patterns never matches); otherwise the
// pattern's variables are bound and the join goes one level deeper. A
// complete match is handed to the caller.
//
// Which variables an earlier pattern binds is known before the join starts,
// so a pattern whose source (or destination) variable is already bound reads
// only the candidates with that source (destination), from buckets built once
// per join in the arena; buckets keep list order, so the matches come out in
// exactly the order of the simple nested loop. The join walks its levels with
// an explicit stack: the number of patterns does not bound the depth of any
// recursion.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <span>
#include <vector>

#include "core/engine/arena_allocator/arena.hpp"
#include "core/engine/rule_exec/match/arena_match_bindings.hpp"
#include "core/engine/rule_exec/match/candidates.hpp"
#include "core/engine/rule_exec/match/joined_rows.hpp"
#include "core/engine/rule_exec/match/node_buckets.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "frontend/ast/pattern.hpp"

namespace nivorel::engine::rule_exec {

namespace join_detail {

// What one level of the join knows before it starts.
struct Level {
  const CandidateList* list = nullptr;
  const NodeBuckets* buckets = nullptr;  // set when an endpoint is bound earlier
  bool check_dst = false;                // both ends bound earlier: buckets by source
  std::size_t src_slot = 0;
  std::size_t dst_slot = 0;
  std::size_t edge_slot = 0;
  std::size_t bucket_slot = 0;           // the bound node slot the buckets are read with
  // The next level's buckets when they are read with a node this level
  // binds (by_src: its source), so that groups can be fetched ahead.
  const NodeBuckets* ahead = nullptr;
  bool ahead_by_src = false;
  // Where this level's candidates lie: the list, or the buckets' copies.
  const EdgeMatchCandidate* base = nullptr;
  // Iteration state: the rest of the candidates this level visits.
  const EdgeMatchCandidate* cur = nullptr;
  const EdgeMatchCandidate* end = nullptr;
};

// How far ahead a level fetches the next level's offsets and groups: the
// join's memory reads are mostly these random group lookups.
inline constexpr std::size_t kOffsetLookahead = 16;
inline constexpr std::size_t kGroupLookahead = 8;

// The levels of a join of `patterns` over `candidates` (k >= 1 of each),
// their slots bound in `row` in order of first binding, with the buckets a
// level reads when an earlier level binds one of its endpoints; empty when
// an edge variable that an earlier pattern binds leaves nothing to join.
inline std::span<Level> make_levels(std::span<const ast::PatternItem> patterns,
                                    std::span<const CandidateList> candidates, arena_allocator::Arena& arena,
                                    arena_allocator::ArenaMatchBindings& row) {
  const std::size_t k = patterns.size();
  std::span<Level> levels = arena.alloc_array<Level>(k);
  for (std::size_t d = 0; d < k; ++d) {
    const ast::PatternItem& p = patterns[d];
    if (row.edge(p.edge.var)) return {};
    Level& lv = *new (&levels[d]) Level{};
    lv.list = &candidates[d];
    bool src_bound = row.node(p.src.var).has_value();
    bool dst_bound = row.node(p.dst.var).has_value();
    lv.src_slot = row.bind_node(p.src.var, graph::NodeId());
    lv.dst_slot = row.bind_node(p.dst.var, graph::NodeId());
    lv.edge_slot = row.bind_edge(p.edge.var, graph::EdgeId());
    if (src_bound) {
      lv.buckets = new (arena.alloc_raw(sizeof(NodeBuckets), alignof(NodeBuckets)))
          NodeBuckets(*lv.list, true, arena);
      lv.bucket_slot = lv.src_slot;
      lv.check_dst = dst_bound && p.dst.var != p.src.var;
    } else if (dst_bound) {
      lv.buckets = new (arena.alloc_raw(sizeof(NodeBuckets), alignof(NodeBuckets)))
          NodeBuckets(*lv.list, false, arena);
      lv.bucket_slot = lv.dst_slot;
    }
  }
  static_assert(std::is_trivially_destructible_v<Level>);
  static_assert(std::is_trivially_destructible_v<NodeBuckets>);
  for (std::size_t d = 0; d + 1 < k; ++d) {
    const Level& next = levels[d + 1];
    if (!next.buckets) continue;
    if (next.bucket_slot == levels[d].src_slot) {
      levels[d].ahead = next.buckets;
      levels[d].ahead_by_src = true;
    } else if (next.bucket_slot == levels[d].dst_slot) {
      levels[d].ahead = next.buckets;
    }
  }
  return levels;
}

}  // namespace join_detail

// Joins `patterns` (plan order) over their candidates (same order), calling
// `sink` once per complete match with the bindings (one entry per variable,
// in order of first binding); the sink returns false to stop the join, and
// then so does join_patterns. The sink is a template parameter, so handing
// over a match costs no indirect call. A sink may also take, as its second
// argument, the position of each level's candidate where the level reads
// its candidates (std::span<const std::uint32_t>, level by level): in its
// list, or, for a level that reads buckets, in the buckets' grouped copy.
// A sink may instead take the positions alone (only that argument): the
// join then does not bind the last level's variables, and the sink
// rebuilds from the positions the ids of the rows it keeps.
// `on_levels`, when given, is called once before the first match with the
// levels (std::span<const JoinLevel>, in join order).
template <class Sink, class OnLevels = std::nullptr_t>
bool join_patterns(std::span<const ast::PatternItem> patterns,
                   std::span<const CandidateList> candidates, arena_allocator::Arena& arena,
                   Sink&& sink, OnLevels&& on_levels = nullptr) {
  using arena_allocator::ArenaMatchBindings;
  using join_detail::Level;
  using join_detail::kGroupLookahead;
  using join_detail::kOffsetLookahead;
  const std::size_t k = patterns.size();
  if (k == 0) return true;
  ArenaMatchBindings row = ArenaMatchBindings::with_capacity(arena, 2 * k, k);
  const std::span<Level> levels = join_detail::make_levels(patterns, candidates, arena, row);
  if (levels.empty()) return true;  // an edge variable in two patterns: nothing to join

  auto start = [&](Level& lv) {
    std::span<const EdgeMatchCandidate> range =
        lv.buckets ? lv.buckets->find(row.nodes()[lv.bucket_slot].id)
                   : std::span<const EdgeMatchCandidate>(*lv.list);
    lv.cur = range.data();
    lv.end = range.data() + range.size();
  };
  // The next acceptable candidate of a level, or nullptr when it is done.
  auto advance = [&](Level& lv) -> const EdgeMatchCandidate* {
    for (;;) {
      if (lv.cur == lv.end) return nullptr;
      const EdgeMatchCandidate* c = lv.cur++;
      if (lv.ahead) {
        const std::size_t left = static_cast<std::size_t>(lv.end - c);
        auto node = [&](const EdgeMatchCandidate& x) { return lv.ahead_by_src ? x.src : x.dst; };
        if (left > kOffsetLookahead) lv.ahead->prefetch_offset(node(c[kOffsetLookahead]));
        if (left > kGroupLookahead) lv.ahead->prefetch_group(node(c[kGroupLookahead]));
      }
      if (lv.check_dst && row.nodes()[lv.dst_slot].id != c->dst) continue;
      return c;
    }
  };

  // The list position of each level's candidate, for a sink that asks.
  constexpr bool kPositionsOnly = std::is_invocable_v<Sink&, std::span<const std::uint32_t>> &&
                                  !std::is_invocable_v<Sink&, const ArenaMatchBindings&>;
  constexpr bool kPositions =
      kPositionsOnly || std::is_invocable_v<Sink&, const ArenaMatchBindings&, std::span<const std::uint32_t>>;
  std::span<std::uint32_t> at;
  if constexpr (kPositions) {
    at = arena.alloc_array<std::uint32_t>(k);
    for (std::size_t d = 0; d < k; ++d) {
      levels[d].base = levels[d].buckets ? levels[d].buckets->grouped() : levels[d].list->data();
    }
  }
  if constexpr (!std::is_same_v<std::remove_cvref_t<OnLevels>, std::nullptr_t>) {
    std::span<JoinLevel> views = arena.alloc_array<JoinLevel>(k);
    for (std::size_t d = 0; d < k; ++d) {
      const Level& lv = levels[d];
      new (&views[d]) JoinLevel{lv.buckets ? lv.buckets->grouped() : lv.list->data(),
                           lv.buckets ? lv.buckets->list_positions() : std::span<const std::uint32_t>(),
                           lv.src_slot, lv.dst_slot, lv.edge_slot};
    }
    on_levels(std::span<const JoinLevel>(views));
  }

  std::size_t depth = 0;
  start(levels[0]);
  run_limits::Poller poll;  // a stop ends the join early; the caller reads run_limits::status()
  for (;;) {
    if (poll.stop_requested()) return false;
    Level& lv = levels[depth];
    if constexpr (kPositionsOnly) {
      // The last level of a sink that reads positions binds nothing and
      // fetches nothing ahead: its candidates go to the sink in one tight
      // loop, polled once each as the steps of the loop below would be.
      if (depth + 1 == k && !lv.check_dst && lv.cur != lv.end) {
        for (;;) {
          at[depth] = static_cast<std::uint32_t>(lv.cur - lv.base);
          ++lv.cur;
          if (!sink(std::span<const std::uint32_t>(at))) return false;
          if (lv.cur == lv.end || poll.stop_requested()) break;
        }
        if (lv.cur != lv.end) return false;  // stopped
        continue;  // the step that finds the level done polls as before
      }
    }
    const EdgeMatchCandidate* c = advance(lv);
    if (!c) {
      if (depth == 0) return true;
      --depth;
      continue;
    }
    if (!kPositionsOnly || depth + 1 < k) {
      row.set_node_at(lv.src_slot, c->src);
      row.set_node_at(lv.dst_slot, c->dst);
      row.set_edge_at(lv.edge_slot, c->edge);
    }
    if constexpr (kPositions) {
      at[depth] = static_cast<std::uint32_t>(c - lv.base);
    }
    if (depth + 1 == k) {
      if constexpr (kPositionsOnly) {
        if (!sink(std::span<const std::uint32_t>(at))) return false;
      } else if constexpr (kPositions) {
        if (!sink(row, std::span<const std::uint32_t>(at))) return false;
      } else {
        if (!sink(row)) return false;
      }
      continue;
    }
    ++depth;
    start(levels[depth]);
  }
}

}  // namespace nivorel::engine::rule_exec
