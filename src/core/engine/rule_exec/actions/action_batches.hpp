// The loop over a pass's matches, on the action road the pass plan chose
// (pass_plan.hpp): one by one on the graph road or the direct road, or in
// batches of consecutive matches that touch no node another one changes
// (resolved_actions.hpp says why each agrees with running the matches one
// by one on the graph road).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/rule_exec/actions/resolved_actions.hpp"
#include "core/engine/rule_exec/match/match_set.hpp"

namespace nivorel::engine::rule_exec {

class PassChanges;

// How the actions of a pass run (pass_plan.hpp chooses): through the
// graph's calls, on the direct road, or in batches on the direct road.
enum class ActionRoad : std::uint8_t { Graph, Direct, Batches };

class ActionRunner {
 public:
  // Runs `actions`, whose attributes are resolved against the graph they
  // run on (ResolvedActions::resolve_attrs).
  explicit ActionRunner(ResolvedActions& actions) : a_(actions) {}

  // Runs the actions for every match of `matches`, in order, on `road`,
  // polling the run's limits; with `changes`, each value an action changes
  // is kept there before it changes (PassChanges::before_attr,
  // before_edge). `graph` is changed in place (attribute updates are
  // written into its base, not logged); the direct and batch roads need it
  // owned (BeliefGraph::owned).
  errors::ExecResult<void> run_matches(ActionRoad road, graph::BeliefGraph& graph, const MatchSet& matches,
                                       PassChanges* changes);

 private:
  using Step = ResolvedActions::Step;
  using OwnedAttrs = ResolvedActions::OwnedAttrs;
  static constexpr std::size_t kBatch = ResolvedActions::kBatch;
  static constexpr std::uint32_t kNoCell = ResolvedActions::kNoCell;
  struct BatchReader;

  // The matches one by one, fetching ahead; on the direct road with
  // `owned`.
  errors::ExecResult<void> run_matches_one_by_one(graph::BeliefGraph& graph, const OwnedAttrs* owned,
                                                  const MatchSet& matches, PassChanges* changes);
  // The matches in batches (resolved_actions.hpp).
  errors::ExecResult<void> run_matches_in_batches(graph::BeliefGraph& graph, const OwnedAttrs& owned,
                                                  const MatchSet& matches, PassChanges* changes);
  // Its loop, for Width node positions and Cells cells per match when they
  // are known as the code is compiled (0: as the actions have).
  template <std::size_t Width, std::size_t Cells>
  errors::ExecResult<void> run_batches_of(graph::BeliefGraph& graph, const OwnedAttrs& owned,
                                          const MatchSet& matches, PassChanges* changes);
  // The actions of matches [first, first + rows), a batch whose cells are
  // in the actions' batch cells.
  errors::ExecResult<void> run_batch_actions(graph::BeliefGraph& graph, const OwnedAttrs& owned,
                                             const MatchSet& matches, std::size_t first, std::size_t rows,
                                             LetValues& locals);

  ResolvedActions& a_;
};

}  // namespace nivorel::engine::rule_exec
