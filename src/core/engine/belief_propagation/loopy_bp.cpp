// The belief-propagation transform: checks, variables, neighbours, message
// passing, and the write-back of the marginals into the Beta beliefs.
#include "core/engine/belief_propagation/loopy_bp.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/engine/belief_propagation/log_sum_exp.hpp"
#include "core/engine/belief_propagation/messages.hpp"
#include "core/engine/run_limits/background_disposal.hpp"
#include "core/engine/run_limits/building.hpp"
#include "core/engine/run_limits/run_limits.hpp"

namespace nivorel::engine::belief_propagation {
namespace {

errors::ExecResult<void> check_config(const LoopyBpConfig& c) {
  if (c.max_iterations == 0) {
    return errors::fail(errors::Validation, msg::kMaxIterations);
  }
  if (!(c.damping >= 0.0 && c.damping < 1.0)) {  // NaN fails too
    return errors::fail(errors::Validation, msg::kDamping);
  }
  if (!(std::isfinite(c.convergence_tolerance) && c.convergence_tolerance > 0.0)) {
    return errors::fail(errors::Validation, msg::kTolerance);
  }
  if (!std::isfinite(c.coupling_strength)) {
    return errors::fail(errors::Validation, msg::kCoupling);
  }
  return {};
}

LoopyBpDiagnostics not_run(const LoopyBpConfig& c, std::size_t variables) {
  return {c.max_iterations, 0, 0.0, variables, 0, true};
}

// Writes each variable's probability into its edge, keeping the edge's total
// pseudo-count (floored parameters, total at least 0.02).
errors::ExecResult<void> write_back(graph::BeliefGraph& graph,
                                    std::span<const EdgeVariable> variables,
                                    std::span<const double> marginals) {
  for (std::size_t i = 0; i < variables.size(); ++i) {
    const EdgeVariable& v = variables[i];
    double p = std::clamp(marginals[i], 0.000001, 0.999999);
    double a = std::fmax(v.alpha, 0.01);
    double b = std::fmax(v.beta, 0.01);
    double total = std::fmax(b + a, 0.02);
    double a2 = std::fmax(total * p, 0.01);
    double b2 = std::fmax(total * (1.0 - p), 0.01);
    auto edge = graph.edge_mut(v.edge);
    if (!edge) {
      return errors::fail(errors::Internal, msg::kMissingEdge, graph::debug_text(v.edge));
    }
    if (!edge->posterior().is_independent()) {
      return errors::fail(errors::Internal, msg::kPosteriorTypeChanged, graph::debug_text(v.edge));
    }
    double f = total / (b2 + a2);
    edge->set_posterior(graph::EdgePosterior::independent(f * a2, f * b2));
  }
  return {};
}

}  // namespace

errors::ExecResult<LoopyBpOutput> run_loopy_belief_propagation_with_config_diagnostics(
    graph::BeliefGraph graph, const LoopyBpConfig& config) {
  return run_loopy_belief_propagation_with_config_diagnostics(std::move(graph), config,
                                                              default_working_memory_budget());
}

errors::ExecResult<LoopyBpOutput> run_loopy_belief_propagation_with_config_diagnostics(
    graph::BeliefGraph graph, const LoopyBpConfig& config, std::uint64_t working_memory_budget) {
  NIVOREL_TRY(check_config(config));
  const run_limits::Building building(msg::kPropagating);
  // Reading needs a base with no change pending; a base without any is
  // read where it is, and a base another graph shares is copied only to
  // write, once the working data of the propagation is gone: the copied
  // base and that working data are never held at the same time.
  graph::BeliefGraph copy = std::move(graph);
  if (!copy.compacted()) copy.ensure_owned();

  std::vector<EdgeVariable> variables = collect_independent_edge_variables(copy);
  const std::size_t n = variables.size();
  if (n < 2) {
    copy.ensure_owned();
    return LoopyBpOutput{std::move(copy), not_run(config, n)};
  }

  NIVOREL_ASSIGN_OR_RETURN(NeighborLists lists,
                           build_neighbor_lists(copy, variables, working_memory_budget));
  // A stopped propagation leaves its largest arrays to the background
  // thread rather than wait for them to be freed.
  const run_limits::ReleaseAtEnd release_lists(lists);
  std::size_t connected = 0;
  for (std::size_t i = 0; i < n; ++i) connected += lists.begin(i) != lists.end(i) ? 1 : 0;
  if (connected == 0) {
    copy.ensure_owned();
    return LoopyBpOutput{std::move(copy), not_run(config, n)};
  }
  NIVOREL_TRY(build_reverse_neighbor_index(lists));
  // Message passing reads offsets and reverse positions only.
  lists.neighbors = {};

  std::vector<StatePair> unary = build_unary_log_potentials(variables);
  // Every message starts as (0.5, 0.5): one logarithm serves every slot.
  const double half_log = log_floored(0.5, kMessageFloor);
  std::vector<StatePair> messages(lists.slot_count(), StatePair{0.5, 0.5});
  std::vector<StatePair> incoming(lists.slot_count(), StatePair{half_log, half_log});
  const run_limits::ReleaseAtEnd release_incoming(incoming);
  SweepResult sweeps = run_sweeps(unary, lists, config, messages, incoming);
  run_limits::release(messages);
  std::vector<double> marginals = compute_marginals_from_logs(unary, lists, incoming);
  NIVOREL_TRY(run_limits::status());  // the sweeps or the marginals were cut short
  incoming = {};
  lists = {};
  unary = {};
  copy.ensure_owned();
  NIVOREL_TRY(write_back(copy, variables, marginals));

  LoopyBpDiagnostics diagnostics{config.max_iterations, sweeps.iterations_run,
                                 sweeps.final_max_message_delta, n, connected,
                                 sweeps.converged};
  return LoopyBpOutput{std::move(copy), diagnostics};
}

}  // namespace nivorel::engine::belief_propagation
