// A joined row held as the positions of its levels' candidates (join.hpp's
// positions sink), and its ids rebuilt from them for the rows that need
// them: a row the where clause keeps, or one asked alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/graph/ids.hpp"
#include "core/engine/rule_exec/match/candidates.hpp"

namespace nivorel::engine::rule_exec {

// One level of a join as a sink that reads positions sees it: where the
// level reads its candidates (a position a sink is handed indexes here),
// the list position of each of them in that order (empty: the level reads
// its list in order), and the slots its candidate binds.
struct JoinLevel {
  const EdgeMatchCandidate* candidates = nullptr;
  std::span<const std::uint32_t> list_positions;
  std::size_t src_slot = 0;
  std::size_t dst_slot = 0;
  std::size_t edge_slot = 0;
};

// The ids of joined rows from their positions. A slot is read from the
// last level, and the end, that binds it: the join binds each level's
// source, then destination, then edge, over what earlier levels bound, so
// that is the id the join's bindings hold when it hands the row over.
class JoinedRowIds {
 public:
  JoinedRowIds() = default;
  JoinedRowIds(std::span<const JoinLevel> levels, std::size_t node_count, std::size_t edge_count)
      : node_count_(node_count), stride_(node_count + edge_count), fields_(node_count + edge_count) {
    for (std::size_t d = 0; d < levels.size(); ++d) {
      const JoinLevel& lv = levels[d];
      const auto level = static_cast<std::uint32_t>(d);
      levels_.push_back({lv.candidates, static_cast<std::uint32_t>(lv.src_slot),
                         static_cast<std::uint32_t>(lv.dst_slot),
                         static_cast<std::uint32_t>(node_count + lv.edge_slot)});
      fields_[lv.src_slot] = {level, Field::Src};
      fields_[lv.dst_slot] = {level, Field::Dst};
      fields_[node_count + lv.edge_slot] = {level, Field::Edge};
    }
  }

  std::size_t levels() const { return levels_.size(); }
  // The id at `slot` of the row whose level positions are at[0, levels()).
  graph::NodeId node(std::size_t slot, const std::uint32_t* at) const {
    return graph::NodeId(id(fields_[slot], at));
  }
  graph::EdgeId edge(std::size_t slot, const std::uint32_t* at) const {
    return graph::EdgeId(id(fields_[node_count_ + slot], at));
  }
  // Every node id, then every edge id, of that row, as MatchSet stores a
  // row: out[0, node count + edge count). Level by level, as the join
  // binds them.
  void write(const std::uint32_t* at, std::uint32_t* out) const {
    for (std::size_t d = 0; d < levels_.size(); ++d) {
      const Level& lv = levels_[d];
      const EdgeMatchCandidate& c = lv.candidates[at[d]];
      out[lv.src] = c.src.value;
      out[lv.dst] = c.dst.value;
      out[lv.edge] = c.edge.value;
    }
  }
  // A hint that write(at, ...) comes soon: the last level's candidate is
  // asked for. The join read every earlier level's candidate when it bound
  // its ids, so those lie in cache already; a sink that reads positions
  // gets the last level's without the join reading it. It changes nothing.
  void prefetch(const std::uint32_t* at) const {
    if (!levels_.empty()) __builtin_prefetch(levels_.back().candidates + at[levels_.size() - 1]);
  }
  std::size_t stride() const { return stride_; }

 private:
  struct Level {
    const EdgeMatchCandidate* candidates;
    std::uint32_t src;   // where write puts the source: its node slot
    std::uint32_t dst;   // the destination's node slot
    std::uint32_t edge;  // the edge's slot, after the node slots
  };
  struct Field {
    enum End : std::uint32_t { Edge, Src, Dst };
    std::uint32_t level = 0;
    End end = Edge;
  };
  std::uint32_t id(Field f, const std::uint32_t* at) const {
    const EdgeMatchCandidate& c = levels_[f.level].candidates[at[f.level]];
    return f.end == Field::Src ? c.src.value : f.end == Field::Dst ? c.dst.value : c.edge.value;
  }

  std::size_t node_count_ = 0;
  std::size_t stride_ = 0;
  std::vector<Level> levels_;
  std::vector<Field> fields_;  // by node slot, then by edge slot: where its id lies
};

}  // namespace nivorel::engine::rule_exec
