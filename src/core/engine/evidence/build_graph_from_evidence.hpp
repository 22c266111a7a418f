// Building a fresh belief graph from an evidence block: the nodes the
// observations name (ids in byte-wise (type, label) order) with the attribute
// priors of the block's own belief model, the edges and competing groups they
// name (ids by first appearance), then every observation applied as a
// Bayesian update, and a final compaction.
//
// Observations added by a caller at run time reach these entries without
// semantic validation: every check here also runs for program evidence. The
// belief model is trusted to come from a compiled program (validation admits
// only positive Dirichlet concentrations).
//
// All entries are pure: they read their arguments, keep nothing between calls
// and may run on any number of threads at once. The first failure ends a
// build; no partial graph is returned.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "core/engine/errors.hpp"
#include "core/engine/evidence/runtime_observations.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "frontend/ast/program.hpp"

namespace nivorel::engine::evidence {

// The belief model an evidence block names and the schema that model is on.
struct EvidenceContext {
  const ast::BeliefModel* model = nullptr;
  const ast::Schema* schema = nullptr;
};

// The first belief model named `model_name` and the first schema named by
// that model, both in program order. Validation errors:
//   "Evidence '{}' references unknown belief model '{}'"
//   "Belief model '{}' references unknown schema '{}'"
errors::ExecResult<EvidenceContext> resolve_evidence_context(
    std::string_view evidence_name, std::string_view model_name,
    std::span<const ast::BeliefModel> belief_models, std::span<const ast::Schema> schemas);

// Builds the graph of `observations` (evidence order) against a resolved
// model and schema.
errors::ExecResult<graph::BeliefGraph> build_graph_from_evidence_with_context(
    std::span<const ast::ObserveStmt> observations, const ast::BeliefModel& model,
    const ast::Schema& schema);

// The same for `observations` followed by those of `added`, as if one
// list: the observations a caller records at run time after a block's own,
// read where they are stored, without a merged copy of either.
errors::ExecResult<graph::BeliefGraph> build_graph_from_evidence_with_context(
    std::span<const ast::ObserveStmt> observations, const RuntimeObservations& added,
    const ast::BeliefModel& model, const ast::Schema& schema);

// Tree-form entry: resolves the block's own belief model (`on_model`) among
// the program's models and schemas, then builds. The block's source text is
// not read.
errors::ExecResult<graph::BeliefGraph> build_graph_from_evidence(const ast::EvidenceDef& definition,
                                                                 const ast::ProgramAst& program);

// The weight prior an edge declaration gives its edges: none without a weight
// posterior; (prior_mean, prior_precision), defaults (0.0, 0.01), for a
// Gaussian one; Validation "Edge '{}.weight' must use GaussianPosterior, got
// {}" for any other.
errors::ExecResult<std::optional<std::pair<double, double>>> edge_weight_prior_from_decl(
    const ast::EdgeBeliefDecl& decl);

}  // namespace nivorel::engine::evidence
