// The actions of a rule resolved once per pass against the pass's match
// layout: each action's variable by position in the match row, each value
// expression resolved (resolved_expr.hpp) with the let values that the
// earlier actions of a match have set by then. Running them for one match
// does, in order: for each action, its variable (an unbound one fails with
// Internal "unknown node var '{}'" / "unknown edge var '{}'"), then its
// value, then the graph's change; the first error ends the match. Values
// are read from the graph as the earlier actions and matches left it.
//
// Rules whose actions change node attributes only (and set let values)
// take a direct road on a graph they own with nothing pending: per match,
// each node the actions name is found once (the prefetch finds it ahead),
// each attribute they read or change once (a pointer to its stored
// belief), E[] reads through that pointer and the change is written
// through it; expressions run on the plain road first. An attribute the
// node lacks gets no pointer: its read or change takes the graph's own
// road, which fails at the same place with the same message.
//
// On that road the matches of a pass run in batches of consecutive
// matches of which none changes a node another one reads or changes: each
// action's value is computed for the whole batch at once (the batch road of
// resolved_expr.hpp), then written match by match. No match of such a
// batch reads or changes what another one changes, so each reads what it
// would read one by one, and the batch gives what running the matches one
// by one gives. A batch that gives up at an action
// (a call it cannot answer, an operation refused) finishes that action and
// the later ones match by match, which gives the exact values and the
// first error in match order; a match whose node lacks an attribute the
// actions name runs alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/rule_exec/expr/rule_expr.hpp"
#include "core/engine/rule_exec/match/match_bindings.hpp"
#include "core/engine/rule_exec/match/match_set.hpp"
#include "frontend/ast/rule.hpp"

namespace nivorel::engine::rule_exec {

class PassChanges;

// A nudge's variance clause as the graph takes it; none keeps the precision.
graph::VarianceChange variance_change(const std::optional<ast::VarianceSpec>& spec);

class ResolvedActions {
 public:
  using OwnedAttrs = graph::BeliefGraph::OwnedAttrs;

  // Resolves the actions for matches laid out as `layout`; attribute names
  // are resolved against a graph by resolve_attrs, before they run.
  ResolvedActions(std::span<const ast::ActionStmt> actions, const MatchLayout& layout,
                  std::span<const NamedValue> globals);
  // Resolves the attribute names against `graph`'s symbols: run on it, or
  // on a graph that shares or copied its base.
  void resolve_attrs(const graph::BeliefGraph& graph);

  // What the actions allow (pass_plan.hpp chooses): the direct road, for
  // lets and node actions only; batches, on the direct road, when every
  // action's variable is bound and every value batches.
  bool allow_direct() const { return direct_; }
  bool allow_batches() const { return batches_; }

 private:
  // The loop over the matches (action_batches.hpp) reads the steps, cells
  // and batch scratch below.
  friend class ActionRunner;

  static constexpr std::uint32_t kNoCell = UINT32_MAX;
  static constexpr graph::Sym kNoSym = UINT32_MAX;  // more symbols than any graph holds
  struct Step {
    const ast::ActionStmt* action;
    std::string_view var;               // the action's node or edge variable; empty for let
    std::optional<std::uint32_t> slot;  // the action's variable in the match row; none: unbound
    std::optional<RuleExpr> value;      // the action's expression, when it has one
    graph::BeliefGraph::AttrRef attr;   // the attribute a node action changes
    std::vector<graph::BeliefGraph::AttrRef> reads;  // value->attrs(), resolved
    std::uint32_t write_cell = kNoCell;  // the attribute a node action changes, as a cell
    graph::AttrUpdate update;            // a node action's change, its value left to set
    std::vector<std::uint32_t> call_cells;  // by value->calls() index: E's cell, or kNoCell
    std::uint32_t let_slot = 0;           // a let: its name's place among the let values
  };
  // One attribute of one of the match's nodes that the actions read or
  // change.
  struct Cell {
    std::uint32_t node_slot;
    graph::BeliefGraph::AttrRef attr;
  };
  struct Reader;
  // How many matches a batch holds at most.
  static constexpr std::size_t kBatch = RuleExpr::kBatchRows;

  // Hints that match i's actions will soon read and change `graph`'s
  // records of the nodes they name: stage 0 fetches the node records,
  // stage 1 (later, once those have arrived) their attribute lists.
  void prefetch(const graph::BeliefGraph& graph, const MatchSet& matches, std::size_t i,
                int stage) {
    const graph::BeliefGraphInner& base = graph.base();
    const std::uint32_t* pos = positions(graph, matches, i);
    for (std::size_t k = 0; k < node_slots_.size(); ++k) {
      if (stage == 0) {
        base.prefetch_node(pos[k]);
      } else {
        base.prefetch_node_attrs(pos[k]);
      }
    }
  }
  // The actions for match i of `matches` on `graph`: on the direct road
  // with `owned` (the graph's owned beliefs), else on the graph road.
  // `locals` is scratch space, emptied first.
  errors::ExecResult<void> run_match(graph::BeliefGraph& graph, const OwnedAttrs* owned, const MatchSet& matches,
                                     std::size_t i, LetValues& locals) {
    locals.clear();
    return run_actions_from(graph, owned, matches, i, locals, 0);
  }
  // The actions from step `first` on for match i, with the let values the
  // earlier steps set in `locals`.
  errors::ExecResult<void> run_actions_from(graph::BeliefGraph& graph, const OwnedAttrs* owned,
                                            const MatchSet& matches, std::size_t i, LetValues& locals,
                                            std::size_t first);
  // The attributes and edges match i's actions change, each kept in
  // `changes` before they run (an action whose variable is unbound fails
  // before it changes anything).
  void keep_targets(const graph::BeliefGraph& graph, const MatchSet& matches, std::size_t i,
                    PassChanges& changes) const;
  std::uint32_t cell(std::uint32_t node_slot, const graph::BeliefGraph::AttrRef& attr);
  // The stored positions of match i's nodes (node_slots_ order), found once.
  const std::uint32_t* positions(const graph::BeliefGraph& graph, const MatchSet& matches,
                                 std::size_t i) {
    const std::size_t r = i % kRing;
    if (!ring_match_.empty() && ring_match_[r] == i) return ring_.data() + r * node_slots_.size();
    return find_positions(graph, matches, i);
  }
  const std::uint32_t* find_positions(const graph::BeliefGraph& graph, const MatchSet& matches,
                                      std::size_t i);

  std::vector<Step> steps_;
  std::vector<std::uint32_t> node_slots_;  // nodes whose attributes the actions read or change
  std::span<const NamedValue> globals_;
  std::size_t node_count_ = 0;  // node slots come first in a match row
  bool direct_ = false;         // node actions and lets only: the direct road applies
  std::vector<Cell> cells_;
  // By cell: its attribute's symbol (resolve_attrs), or one no name has.
  std::vector<graph::Sym> syms_;
  std::vector<std::uint32_t> cell_node_;  // by cell: its node's index in node_slots_
  // Per match on the direct road: each cell's stored belief (null: take the
  // graph's road).
  std::vector<graph::GaussianPosterior*> beliefs_;
  // Positions found by the prefetch, for the matches it fetched lately:
  // row r holds match ring_match_[r]'s (r = match % kRing).
  static constexpr std::size_t kRing = 32;
  std::vector<std::uint32_t> ring_;
  std::vector<std::size_t> ring_match_;

  // The batch road: whether it applies, and its scratch.
  bool batches_ = false;
  std::vector<std::uint8_t> writes_node_;  // by node_slots_ index: whether an action changes it
  std::vector<std::uint32_t> hints_;        // by cell: where its node's list held it last
  std::vector<graph::GaussianPosterior*> batch_cells_;  // by batch row, then cell
  std::vector<double> let_rows_;            // by let slot, then batch row
  std::vector<double> scratch_;             // the batch road's values
  std::vector<std::uint32_t> marks_;        // by node position: the batches that touch it
};

}  // namespace nivorel::engine::rule_exec
