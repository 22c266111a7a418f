#include "core/engine/rule_exec/actions/action_batches.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/rule_exec/actions/pass_changes.hpp"
#include "core/engine/rule_exec/expr/rule_calls.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using ast::ActionStmt;
using errors::ExecResult;

// How many matches ahead the records of a match's nodes are fetched, then
// their attribute lists (one by one).
constexpr std::size_t kPrefetchNodes = 16;
constexpr std::size_t kPrefetchAttrs = 8;
// Batches are numbered below this (a mark holds the number times two).
constexpr std::uint32_t kSerials = 0x80000000u;
// Matches per batch of the batch road.
constexpr std::size_t kBatch = RuleExpr::kBatchRows;

// The node positions of the batch road's matches in three windows of kBatch
// matches each: the one that runs, the next (its attribute lists and marks
// being fetched) and the one after (its node records being fetched), so
// that the random reads of a match's nodes are in flight two windows ahead.
// Where every cell's beliefs lie in a column (`columns`), the cells' own
// lines are fetched two windows ahead instead, and only the marks one
// window ahead. Width and Cells: the node positions and cells per match
// when known as the code is compiled (0: `width`, `cell_count` say).
template <std::size_t Width, std::size_t Cells>
struct MatchWindows {
  using Column = graph::BeliefGraph::OwnedAttrs::Column;
  const graph::BeliefGraphInner& base;
  const MatchSet& matches;
  const std::uint32_t* slots;  // the match slot of each node position
  std::size_t width;           // node positions per match (Width when not 0)
  std::size_t n;               // matches
  const std::uint32_t* marks;
  std::size_t mark_count;
  const Column* columns;       // by cell; null unless every cell has one
  const std::uint32_t* cell_node;
  std::size_t cell_count;
  std::vector<std::uint32_t> positions;  // 3 windows of kBatch rows of width

  std::size_t wide() const { return Width != 0 ? Width : width; }
  std::uint32_t* window(std::size_t w) { return positions.data() + (w % 3) * kBatch * wide(); }
  std::size_t rows(std::size_t w) const { return std::min(kBatch, n - std::min(n, w * kBatch)); }

  // Fills window w with its matches' node positions, fetching each node
  // (or each cell's belief).
  void find(std::size_t w) {
    std::uint32_t* out = window(w);
    const std::size_t cells = Cells != 0 ? Cells : cell_count;
    for (std::size_t r = 0, count = rows(w); r < count; ++r) {
      const std::uint32_t* ids = matches.row(w * kBatch + r).data();
      for (std::size_t k = 0; k < wide(); ++k) {
        const std::uint32_t p = base.node_position(graph::NodeId(ids[slots[k]]));
        out[k] = p;
        if (columns == nullptr) base.prefetch_node(p);
      }
      if (columns != nullptr) {
        for (std::size_t c = 0; c < cells; ++c) {
          if (const graph::GaussianPosterior* b = columns[c].at(out[cell_node[c]])) {
            graph::BeliefGraphInner::fetch_line(b);
          }
        }
      }
      out += wide();
    }
  }
  // Fetches the attribute lists (unless read from columns) and marks of
  // window w's nodes.
  void fetch(std::size_t w) {
    const std::uint32_t* pos = window(w);
    for (std::size_t k = 0, m = rows(w) * wide(); k < m; ++k) {
      if (columns == nullptr) base.prefetch_node_attrs(pos[k]);
      if (pos[k] < mark_count) __builtin_prefetch(&marks[pos[k]]);
    }
  }
};

}  // namespace

// Reads the rows of one batch for the batch road: row r is match first + r.
// E of a cell reads the cell's belief; every other call asks the graph as
// the one-by-one road does (the batch's matches do not change what it
// reads for another one).
struct ActionRunner::BatchReader {
  const graph::BeliefGraph& graph;
  const MatchSet& matches;
  std::size_t first;
  graph::GaussianPosterior* const* cells;  // by row, then cell
  std::size_t cell_count;
  const double* lets;  // by let slot, then row
  const Step* step = nullptr;

  graph::NodeId node(std::uint32_t slot, std::size_t row) const { return matches.node(first + row, slot); }
  graph::EdgeId edge(std::uint32_t slot, std::size_t row) const { return matches.edge(first + row, slot); }
  double local(std::uint32_t slot, std::size_t row) const { return lets[slot * kBatch + row]; }

  bool call_rows(const RuleCall& c, std::span<const double* const> args, std::size_t rows, double* out) const {
    const std::uint32_t at = step->call_cells[step->value->call_index(c)];
    if (at != kNoCell) {
      for (std::size_t r = 0; r < rows; ++r) out[r] = cells[r * cell_count + at]->mean;
      return true;
    }
    const RuleCallEnv env{graph, nullptr, step->reads, step->value->call_errors()};
    return eval_rule_call_rows(c, *this, args, rows, env, out);
  }
};

ExecResult<void> ActionRunner::run_matches(ActionRoad road, graph::BeliefGraph& graph, const MatchSet& matches,
                                              PassChanges* changes) {
  // The pass owns its graph before its actions run (rule_pass.cpp), so the
  // gate hands out its beliefs; were it not owned, the graph road serves.
  const std::optional<OwnedAttrs> owned =
      road == ActionRoad::Graph ? std::nullopt : graph.owned_attrs();
  if (!owned) road = ActionRoad::Graph;
  switch (road) {
    case ActionRoad::Graph:
      NIVOREL_ROAD("actions.graph");
      return run_matches_one_by_one(graph, nullptr, matches, changes);
    case ActionRoad::Direct:
      NIVOREL_ROAD("actions.direct");
      return run_matches_one_by_one(graph, &*owned, matches, changes);
    case ActionRoad::Batches:
      break;
  }
  NIVOREL_ROAD("actions.batches");
  return run_matches_in_batches(graph, *owned, matches, changes);
}

ExecResult<void> ActionRunner::run_matches_one_by_one(graph::BeliefGraph& graph, const OwnedAttrs* owned,
                                                         const MatchSet& matches, PassChanges* changes) {
  run_limits::Poller poll;
  LetValues locals;
  const std::size_t n = matches.size();
  for (std::size_t i = 0; i < n; ++i) {
    NIVOREL_TRY(poll());
    // Matches name nodes all over the graph: the records the actions of a
    // later match will touch are fetched while earlier matches run.
    if (i + kPrefetchNodes < n) a_.prefetch(graph, matches, i + kPrefetchNodes, 0);
    if (i + kPrefetchAttrs < n) a_.prefetch(graph, matches, i + kPrefetchAttrs, 1);
    if (changes != nullptr) a_.keep_targets(graph, matches, i, *changes);
    NIVOREL_TRY(a_.run_match(graph, owned, matches, i, locals));
  }
  return {};
}

ExecResult<void> ActionRunner::run_matches_in_batches(graph::BeliefGraph& graph, const OwnedAttrs& beliefs,
                                                         const MatchSet& matches, PassChanges* changes) {
  // Actions on one attribute of one node (a nudge of b.x from E[b.x]) run
  // the loop compiled for that width: the same steps without the loops
  // over nodes and cells around them.
  if (a_.node_slots_.size() == 1 && a_.cells_.size() == 1) {
    return run_batches_of<1, 1>(graph, beliefs, matches, changes);
  }
  return run_batches_of<0, 0>(graph, beliefs, matches, changes);
}

template <std::size_t Width, std::size_t Cells>
ExecResult<void> ActionRunner::run_batches_of(graph::BeliefGraph& graph, const OwnedAttrs& beliefs,
                                                const MatchSet& matches, PassChanges* changes) {
  // Local copies of what the inner loops read: through a reference, the
  // compiler would load them again after every store through a belief.
  const OwnedAttrs owned = beliefs;
  const std::vector<graph::Sym> cell_syms = a_.syms_;
  const graph::Sym* syms = cell_syms.data();
  run_limits::Poller poll;
  LetValues locals;
  const graph::BeliefGraphInner& base = graph.base();
  const std::size_t n = matches.size();
  const std::size_t width = Width != 0 ? Width : a_.node_slots_.size();
  const std::size_t cell_count = Cells != 0 ? Cells : a_.cells_.size();
  const std::uint32_t* cell_node = a_.cell_node_.data();
  const std::uint8_t* writes = a_.writes_node_.data();
  std::uint32_t* hints = a_.hints_.data();
  // By cell: its attribute's beliefs by node position, where the base
  // lays every node's out alike (first null: found through the node's
  // list).
  std::vector<OwnedAttrs::Column> columns(cell_count, OwnedAttrs::Column{nullptr, 0, 0});
  for (std::size_t c = 0; c < cell_count; ++c) {
    if (const auto column = owned.column(syms[c])) columns[c] = *column;
  }
  const OwnedAttrs::Column* cols = columns.data();
  const bool all_columns =
      std::all_of(columns.begin(), columns.end(), [](const OwnedAttrs::Column& c) { return c.first != nullptr; });
  // By node position: the batch that last read or changed the node, times
  // two, plus one when it changed it.
  a_.marks_.assign(base.node_count(), 0);
  std::uint32_t* marks = a_.marks_.data();
  const std::size_t mark_count = a_.marks_.size();
  std::uint32_t serial = 0;

  // Whether the match with node positions `p` touches no node that the
  // batch so far changes, nor changes one it touches; if so, it joins.
  // Whether the first node changes, read once: a store through the marks
  // could otherwise change it as far as the compiler knows.
  const std::uint8_t writes_first = width != 0 ? writes[0] : 0;
  auto join = [&](const std::uint32_t* p) {
    for (std::size_t k = 0; k < width; ++k) {
      const std::uint8_t write = Width == 1 ? writes_first : writes[k];
      if (p[k] >= mark_count) return false;
      const std::uint32_t m = marks[p[k]];
      if (m == (serial << 1 | 1) || (write != 0 && (m >> 1) == serial)) return false;
    }
    for (std::size_t k = 0; k < width; ++k) {
      const std::uint8_t write = Width == 1 ? writes_first : writes[k];
      std::uint32_t& m = marks[p[k]];
      if ((m >> 1) != serial) m = serial << 1;
      m |= write;
    }
    return true;
  };

  MatchWindows<Width, Cells> windows{base, matches, a_.node_slots_.data(), width, n, marks, mark_count,
                                     all_columns ? cols : nullptr, cell_node, cell_count,
                                     std::vector<std::uint32_t>(3 * kBatch * width)};
  windows.find(0);
  windows.find(1);
  windows.fetch(0);
  for (std::size_t w = 0; w * kBatch < n; ++w) {
    windows.find(w + 2);
    windows.fetch(w + 1);
    const std::uint32_t* pos = windows.window(w);
    const std::size_t start = w * kBatch;
    const std::size_t rows = windows.rows(w);
    std::size_t r = 0;
    while (r < rows) {
      if (++serial == kSerials) {  // the batches' serial wrapped: start over
        std::fill(a_.marks_.begin(), a_.marks_.end(), 0);
        serial = 1;
      }
      // The batch: from match start + r on, while each match's cells exist
      // and it may join.
      std::size_t b = 0;
      for (; r + b < rows; ++b) {
        const std::uint32_t* p = pos + (r + b) * width;
        graph::GaussianPosterior** row_cells = a_.batch_cells_.data() + b * cell_count;
        bool found = true;
        for (std::size_t c = 0; c < cell_count; ++c) {
          const std::uint32_t at = p[cell_node[c]];
          row_cells[c] = cols[c].first != nullptr ? cols[c].at(at) : owned.find(at, syms[c], hints[c]);
          found &= row_cells[c] != nullptr;
        }
        if (!found || !join(p)) break;
      }
      if (b == 0) {
        // A node without an attribute the actions name: alone, where its
        // read or change fails as it would one by one.
        NIVOREL_ROAD("actions.match-alone");
        NIVOREL_TRY(poll());
        if (changes != nullptr) a_.keep_targets(graph, matches, start + r, *changes);
        NIVOREL_TRY(a_.run_match(graph, &owned, matches, start + r, locals));
        ++r;
        continue;
      }
      NIVOREL_TRY(poll(b));
      if (changes != nullptr) {
        for (std::size_t k = 0; k < b; ++k) a_.keep_targets(graph, matches, start + r + k, *changes);
      }
      NIVOREL_TRY(run_batch_actions(graph, owned, matches, start + r, b, locals));
      r += b;
    }
  }
  return {};
}

ExecResult<void> ActionRunner::run_batch_actions(graph::BeliefGraph& graph, const OwnedAttrs& owned,
                                                   const MatchSet& matches, std::size_t first, std::size_t rows,
                                                   LetValues& locals) {
  const std::size_t cell_count = a_.cells_.size();
  BatchReader reader{graph, matches, first, a_.batch_cells_.data(), cell_count, a_.let_rows_.data()};
  for (std::size_t s = 0; s < a_.steps_.size(); ++s) {
    const Step& step = a_.steps_[s];
    reader.step = &step;
    if (!step.value->eval_rows(rows, reader, a_.scratch_)) {
      // This action and the later ones match by match, each match with the
      // let values its earlier actions set.
      NIVOREL_ROAD("actions.batch-gave-up");
      for (std::size_t r = 0; r < rows; ++r) {
        locals.clear();
        for (std::size_t t = 0; t < s; ++t) {
          if (a_.steps_[t].action->kind() != ActionStmt::Kind::Let) continue;
          locals.set(a_.steps_[t].action->as<ActionStmt::Let>().name, a_.let_rows_[a_.steps_[t].let_slot * kBatch + r]);
        }
        NIVOREL_TRY(a_.run_actions_from(graph, &owned, matches, first + r, locals, s));
      }
      return {};
    }
    const double* v = a_.scratch_.data();
    if (step.action->kind() == ActionStmt::Kind::Let) {
      std::copy(v, v + rows, a_.let_rows_.data() + step.let_slot * kBatch);
      continue;
    }
    graph::GaussianPosterior* const* cells = a_.batch_cells_.data() + step.write_cell;
    step.update.with_rule([&](auto rule) {
      for (std::size_t r = 0; r < rows; ++r) {
        graph::GaussianPosterior& p = *cells[r * cell_count];
        p = rule(p, v[r]);
      }
    });
  }
  return {};
}

}  // namespace nivorel::engine::rule_exec
