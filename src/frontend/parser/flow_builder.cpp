// Flow declarations: graphs, metrics, exports and imports, each list in
// source order.
#include <optional>
#include <string>
#include <string_view>

#include "frontend/ast/flow.hpp"
#include "frontend/parser/decl_builders_internal.hpp"
#include "frontend/parser/decl_messages.hpp"
#include "frontend/parser/text_routines.hpp"

namespace nivorel::parser {
namespace {

BuildResult<ast::GraphDef> build_graph_stmt(Pair pair) {
  std::string name;
  std::optional<ast::GraphExpr> expr;
  // The first identifier is the graph's name and later ones are ignored. If several graph_expr
  // children appear, each recognized form replaces the one before, so the last one wins.
  for (Pair child : pair.inner()) {
    if (child.rule() == Rule::ident) {
      if (name.empty()) name = std::string(child.text());
      continue;
    }
    if (child.rule() != Rule::graph_expr || child.inner().empty()) continue;
    // Only the first inner pair of graph_expr decides the form. A form of any other rule leaves
    // expr as it was, and a statement with no recognized form fails with kMissingGraphExpr.
    Pair form = *child.inner().begin();
    switch (form.rule()) {
      case Rule::from_evidence_expr: {
        PairCursor cursor(form);
        NIVOREL_ASSIGN_OR_RETURN(auto evidence, extract_ident(cursor, msg::kMissingEvidenceName));
        expr = ast::GraphExpr::FromEvidence{std::move(evidence)};
        break;
      }
      case Rule::from_graph_expr: {
        PairCursor cursor(form);
        NIVOREL_ASSIGN_OR_RETURN(auto alias, extract_string(cursor, msg::kMissingGraphAlias));
        expr = ast::GraphExpr::FromGraph{std::move(alias)};
        break;
      }
      // The select and pipeline forms are built by their own builders, and their errors fail the
      // statement.
      case Rule::select_model_expr: {
        NIVOREL_ASSIGN_OR_RETURN(auto built, build_select_model_expr(form));
        expr = std::move(built);
        break;
      }
      case Rule::pipeline_expr: {
        NIVOREL_ASSIGN_OR_RETURN(auto built, build_pipeline_expr(form));
        expr = std::move(built);
        break;
      }
      default:
        break;
    }
  }
  if (!expr) return util::fail(build_error(util::format(msg::kMissingGraphExpr)));
  return ast::GraphDef{std::move(name), std::move(*expr)};
}

BuildResult<ast::MetricDef> build_metric_stmt(Pair pair) {
  // The metric's name, then the graph after `on` when one is written.
  std::optional<std::string_view> name;
  // Both names are views of the pair's text, copied into owned strings only when the MetricDef is
  // built; a third identifier is ignored.
  std::optional<std::string_view> on_graph;
  // If a statement holds both a pipeline and a plain expression, whichever comes later is kept.
  std::optional<ast::ExprAst> expr;
  for (Pair child : pair.inner()) {
    switch (child.rule()) {
      case Rule::ident:
        if (!name) {
          name = child.text();
        } else if (!on_graph) {
          on_graph = child.text();
        }
        break;
      case Rule::metric_builder_expr: {
        // A pipeline that is the whole value reports its errors.
        NIVOREL_ASSIGN_OR_RETURN(auto built, build_metric_builder_expr(child));
        expr = std::move(built);
        break;
      }
      // A plain expression goes through build_expr_or_zero: an ordinary failure becomes Number
      // 0.0, and only an expression over the depth bound fails the metric.
      case Rule::expr: {
        NIVOREL_ASSIGN_OR_RETURN(auto built, build_expr_or_zero(child));
        expr = std::move(built);
        break;
      }
      default:
        break;
    }
  }
  // The name is checked before the expression, so a statement missing both reports the missing
  // name.
  if (!name) return util::fail(build_error(util::format(msg::kMissingMetricName)));
  if (!expr) return util::fail(build_error(util::format(msg::kMissingMetricExpr)));
  std::optional<std::string> graph;
  if (on_graph) graph.emplace(*on_graph);
  return ast::MetricDef{std::string(*name), std::move(graph), std::move(*expr)};
}

// An identifier, then the string after it: the two names of an export.
struct NameAndAlias {
  std::string name;
  std::string alias;
};
// Shared by graph exports and metric exports, which differ only in the messages given for a
// missing name or alias.
BuildResult<NameAndAlias> read_name_and_alias(Pair pair, util::Message<0> missing_name,
                                              util::Message<0> missing_alias) {
  PairCursor cursor(pair);
  NIVOREL_ASSIGN_OR_RETURN(auto name, extract_ident(cursor, missing_name));
  NIVOREL_ASSIGN_OR_RETURN(auto alias, extract_string(cursor, missing_alias));
  return NameAndAlias{std::move(name), std::move(alias)};
}

BuildResult<ast::MetricImportDef> build_metric_import(Pair pair) {
  // The source alias is the first identifier; the local name is searched from
  // the back among the pairs after it.
  std::optional<Pair> source;
  std::optional<Pair> local;
  for (Pair child : pair.inner()) {
    if (child.rule() != Rule::ident) continue;
    if (!source) {
      source = child;
    } else {
      local = child;  // the last one after the source wins
    }
  }
  // With a single identifier the import fails with kMissingImportLocal. With three or more, the
  // middle ones are ignored, so identifiers a, b, c give source a and local c.
  if (!source) return util::fail(build_error(util::format(msg::kMissingImportSource)));
  if (!local) return util::fail(build_error(util::format(msg::kMissingImportLocal)));
  return ast::MetricImportDef{std::string(source->text()), std::string(local->text())};
}

}  // namespace

// The first identifier names the flow and the second names its model. Each statement kind goes to
// its own list, so order is kept within a list but not across lists, and the first failing
// statement fails the whole flow.
BuildResult<ast::FlowDef> build_flow(Pair pair) {
  ast::FlowDef flow;
  for (Pair child : pair.inner()) {
    if (child.rule() == Rule::ident) {
      if (flow.name.empty()) {
        flow.name = std::string(child.text());
      } else if (flow.on_model.empty()) {
        flow.on_model = std::string(child.text());
      }
      continue;
    }
    if (child.rule() != Rule::flow_body) continue;
    // Children of flow_body with any other rule are skipped without error.
    for (Pair stmt : child.inner()) {
      switch (stmt.rule()) {
        case Rule::graph_stmt: {
          NIVOREL_ASSIGN_OR_RETURN(auto graph, build_graph_stmt(stmt));
          flow.graphs.push_back(std::move(graph));
          break;
        }
        case Rule::metric_stmt: {
          NIVOREL_ASSIGN_OR_RETURN(auto metric, build_metric_stmt(stmt));
          flow.metrics.push_back(std::move(metric));
          break;
        }
        case Rule::export_stmt: {
          NIVOREL_ASSIGN_OR_RETURN(auto names, read_name_and_alias(stmt, msg::kMissingExportGraph, msg::kMissingExportAlias));
          flow.exports.push_back(ast::ExportDef{std::move(names.name), std::move(names.alias)});
          break;
        }
        case Rule::metric_export_stmt: {
          NIVOREL_ASSIGN_OR_RETURN(auto names, read_name_and_alias(stmt, msg::kMissingExportMetric, msg::kMissingExportMetricAlias));
          flow.metric_exports.push_back(ast::MetricExportDef{std::move(names.name), std::move(names.alias)});
          break;
        }
        case Rule::metric_import_stmt: {
          NIVOREL_ASSIGN_OR_RETURN(auto import, build_metric_import(stmt));
          flow.metric_imports.push_back(std::move(import));
          break;
        }
        default:
          break;
      }
    }
  }
  return flow;
}

}  // namespace nivorel::parser
