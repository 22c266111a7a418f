// Graph expressions of flows that have parts of their own: a pipeline of
// transforms from a start graph, and model selection among candidates.
#include <optional>
#include <string>
#include <vector>

#include "frontend/ast/flow.hpp"
#include "frontend/parser/decl_builders_internal.hpp"
#include "frontend/parser/decl_messages.hpp"
#include "frontend/parser/text_routines.hpp"

namespace nivorel::parser {
namespace {

// Returns the first direct child of the given kind, or nullopt; deeper descendants are not
// searched.
std::optional<Pair> first_of(Pair pair, Rule kind) {
  for (Pair child : pair.inner()) {
    if (child.rule() == kind) return child;
  }
  return std::nullopt;
}

// Takes the first ident child as the edge type and the first expr after it as the predicate, then
// stops. The grammar gives them in that order: `prune_edges T where expr`.
BuildResult<ast::Transform> build_prune_edges(Pair pair) {
  std::optional<std::string_view> edge_type;
  std::optional<Pair> predicate;
  for (Pair child : pair.inner()) {
    if (!edge_type) {
      if (child.rule() == Rule::ident) edge_type = child.text();
    } else if (child.rule() == Rule::expr) {
      predicate = child;
      break;
    }
  }
  // Missing parts are reported in order: an absent type before an absent predicate.
  if (!edge_type) return util::fail(build_error(util::format(msg::kMissingPruneEdgeType)));
  if (!predicate) return util::fail(build_error(util::format(msg::kMissingPrunePredicate)));
  NIVOREL_ASSIGN_OR_RETURN(auto built, build_expr_or_zero(*predicate));
  return ast::Transform::PruneEdges{std::string(*edge_type), std::move(built)};
}

// The transform a transform pair stands for; nullopt for pairs that are no
// transform (the `pipe_op` between steps).
BuildResult<std::optional<ast::Transform>> build_transform(Pair pair) {
  switch (pair.rule()) {
    case Rule::apply_rule_tr: {
      auto name = first_of(pair, Rule::ident);
      if (!name) return util::fail(build_error(util::format(msg::kMissingApplyRuleName)));
      return ast::Transform(ast::Transform::ApplyRule{std::string(name->text())});
    }
    case Rule::apply_ruleset_tr: {
      std::vector<std::string> rules;
      // Collects every ident child in order, so `apply_ruleset { a, b }` yields a, then b.
      for (Pair child : pair.inner()) {
        if (child.rule() == Rule::ident) rules.emplace_back(child.text());
      }
      if (rules.empty()) return util::fail(build_error(util::format(msg::kEmptyRuleset)));
      return ast::Transform(ast::Transform::ApplyRuleset{std::move(rules)});
    }
    case Rule::snapshot_tr: {
      auto name = first_of(pair, Rule::string);
      if (!name) return util::fail(build_error(util::format(msg::kMissingSnapshotName)));
      // The string pair's text still holds its quotes, hence unquote_string.
      return ast::Transform(ast::Transform::Snapshot{unquote_string(name->text())});
    }
    case Rule::infer_beliefs_tr:
      return ast::Transform(ast::Transform::InferBeliefs{});
    case Rule::prune_edges_tr: {
      NIVOREL_ASSIGN_OR_RETURN(auto prune, build_prune_edges(pair));
      return prune;
    }
    // This case includes pipe_op, so callers may pass every child of a pipeline.
    default:
      return std::nullopt;
  }
}

}  // namespace

// The children are the start ident, then a pipe_op and a transform per step. `g |> infer_beliefs
// |> snapshot "s"` gives start g and two transforms, while the two pipe_op pairs yield nullopt.
BuildResult<ast::GraphExpr> build_pipeline_expr(Pair pair) {
  auto inner = pair.inner();
  auto it = inner.begin();
  if (it == inner.end()) return util::fail(build_error(util::format(msg::kMissingPipelineStart)));
  // The first child's text is taken as the start name without checking its kind.
  ast::GraphExpr::Pipeline pipeline{std::string((*it).text()), {}};
  for (++it; it != inner.end(); ++it) {
    NIVOREL_ASSIGN_OR_RETURN(auto transform, build_transform(*it));
    if (transform) pipeline.transforms.push_back(std::move(*transform));
  }
  return pipeline;
}

BuildResult<ast::GraphExpr> build_select_model_expr(Pair pair) {
  std::vector<std::string> candidates;
  std::optional<ast::ModelSelectionCriterion> criterion;
  for (Pair child : pair.inner()) {
    // Each direct ident child is a candidate, in source order. The criterion keyword sits inside
    // model_selection_criterion, so it is not collected.
    if (child.rule() == Rule::ident) {
      candidates.emplace_back(child.text());
    } else if (child.rule() == Rule::model_selection_criterion) {
      if (child.inner().empty()) return util::fail(build_error(util::format(msg::kMissingCriterion)));
      // The KW_ alias is silent, so the first inner pair is the keyword token itself.
      Pair word = *child.inner().begin();
      if (word.rule() == Rule::kw_edge_aic_tok) {
        criterion = ast::ModelSelectionCriterion::EdgeAic;
      } else if (word.rule() == Rule::kw_edge_bic_tok) {
        criterion = ast::ModelSelectionCriterion::EdgeBic;
      } else {
        return util::fail(build_error(util::format(msg::kUnsupportedCriterion, rule_name(word.rule()))));
      }
    }
  }
  // A missing candidate list is reported before a missing criterion.
  if (candidates.empty()) return util::fail(build_error(util::format(msg::kNoCandidates)));
  if (!criterion) return util::fail(build_error(util::format(msg::kMissingCriterion)));
  return ast::GraphExpr::SelectModel{std::move(candidates), *criterion};
}

}  // namespace nivorel::parser
