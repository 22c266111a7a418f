// The messages of the declaration builders (schemas, belief models, evidence,
// flows, metric-builder pipelines). "{}" marks where a message takes the
// offending name, word or text.
#pragma once

#include <string>
#include <string_view>

namespace nivorel::parser::decl_msg {

// The template with its one "{}" replaced by `arg`.
inline std::string fill(std::string_view tmpl, std::string_view arg) {
  std::string out;
  std::size_t at = tmpl.find("{}");
  if (at == std::string_view::npos) return std::string(tmpl);
  out.reserve(tmpl.size() + arg.size());
  out.append(tmpl.substr(0, at)).append(arg).append(tmpl.substr(at + 2));
  return out;
}

// Numbers.
inline constexpr std::string_view kInvalidNumber = "Invalid number: {}";
inline constexpr std::string_view kInvalidFloat = "invalid float literal";
inline constexpr std::string_view kEmptyFloat = "cannot parse float from empty string";

// Schemas and belief models.
inline constexpr std::string_view kMissingAttributeName = "Missing attribute name";
inline constexpr std::string_view kMissingAttributeType = "Missing attribute type";
inline constexpr std::string_view kMissingEdgeName = "Missing edge name";
inline constexpr std::string_view kMissingPosteriorType = "Missing posterior type. Found rules: {}";
inline constexpr std::string_view kEmptyPosteriorType = "Empty posterior_type";
inline constexpr std::string_view kInvalidPosteriorType = "Invalid posterior type";
inline constexpr std::string_view kMissingExistPosterior = "Missing exist posterior for edge";
inline constexpr std::string_view kMissingCategoricalParamName =
    "Missing parameter name in categorical_param";
inline constexpr std::string_view kMissingCategoricalParamValue =
    "Missing parameter value in categorical_param";
inline constexpr std::string_view kUnknownCategoricalParam = "Unknown categorical parameter: {}";
inline constexpr std::string_view kUnknownPriorString = "Unknown prior string: {} (expected 'uniform')";
inline constexpr std::string_view kUnknownPriorIdent =
    "Unknown prior identifier: {} (expected 'uniform' or array)";
inline constexpr std::string_view kUnknownPrior = "Unknown prior: {}";
// A prior written as a plain number or as an array of strings: rejected, so
// the value the user wrote is never dropped silently.
inline constexpr std::string_view kInvalidPrior = "Invalid prior: {} (expected 'uniform' or an array of numbers)";
inline constexpr std::string_view kGroupByType = "group_by parameter must be a string or identifier";
inline constexpr std::string_view kInvalidGroupBy = "Invalid group_by value: {}";
inline constexpr std::string_view kCategoriesType = "categories parameter must be an array of strings";
inline constexpr std::string_view kPseudoCountType = "pseudo_count parameter must be a number";
inline constexpr std::string_view kMissingGroupBy = "Missing group_by parameter";
inline constexpr std::string_view kMissingPrior = "Missing prior parameter";

// Evidence.
inline constexpr std::string_view kNodeEntryPrecision = "Only precision=... supported in node entry";
inline constexpr std::string_view kEdgeWeightPrecision =
    "Only precision=... is supported in edge weight observation";
inline constexpr std::string_view kAttributePrecision =
    "Only precision=... is supported in attribute observation";
inline constexpr std::string_view kMissingNodeTypeInGroup = "Missing node type in node group";
inline constexpr std::string_view kMissingNodeLabelInEntry = "Missing node label in node entry";
inline constexpr std::string_view kEmptyNodeLabel = "Empty node_label";
inline constexpr std::string_view kInvalidNodeLabelToken = "Invalid node label token: {}";
inline constexpr std::string_view kMissingAttrName = "Missing attr name in node entry";
inline constexpr std::string_view kMissingAttrValue = "Missing attr value in node entry";
inline constexpr std::string_view kMissingPrecisionName = "Missing precision name";
inline constexpr std::string_view kMissingPrecisionValue = "Missing precision value";
inline constexpr std::string_view kMissingEdgeTypeInGroup = "Missing edge type in edge group";
inline constexpr std::string_view kMissingSrcTypeInGroup = "Missing source node type in edge group";
inline constexpr std::string_view kMissingDstTypeInGroup = "Missing destination node type in edge group";
inline constexpr std::string_view kMissingLeftLabel = "Missing left label";
inline constexpr std::string_view kMissingArrow = "Missing arrow";
inline constexpr std::string_view kMissingRightLabel = "Missing right label";
inline constexpr std::string_view kInvalidLabelToken = "Invalid label token: {}";
inline constexpr std::string_view kMissingChooseTarget = "Missing edge target in choose/unchoose";
inline constexpr std::string_view kMissingChooseSrc = "Missing source node in choose/unchoose";
inline constexpr std::string_view kMissingChooseDst = "Missing destination node in choose/unchoose";
inline constexpr std::string_view kEmptyObserveStmt = "Empty observe_stmt";
inline constexpr std::string_view kInvalidObserveRule = "Invalid observe statement rule: {}";
inline constexpr std::string_view kMissingEdgeObserveTarget = "Missing edge observe target";
inline constexpr std::string_view kMissingEvidenceMode = "Missing evidence mode";
inline constexpr std::string_view kInvalidEvidenceMode = "Invalid evidence mode: {}";
inline constexpr std::string_view kMissingEdgeWeightValue = "Missing edge weight value";
inline constexpr std::string_view kMissingAttrObserveTarget = "Missing attribute observe target";
inline constexpr std::string_view kMissingNodeReference = "Missing node reference";
inline constexpr std::string_view kMissingAttributeValue = "Missing attribute value";
inline constexpr std::string_view kMissingSourceNode = "Missing source node";
inline constexpr std::string_view kMissingDestinationNode = "Missing destination node";
inline constexpr std::string_view kMissingNodeTypeInRef = "Missing node type in node reference";
inline constexpr std::string_view kMissingNodeLabel = "Missing node label";
inline constexpr std::string_view kMissingLabelInRef = "Missing label in node reference";
inline constexpr std::string_view kMissingLabelInCall = "Missing label in node()";
inline constexpr std::string_view kEmptyLabelInCall = "Empty label in node()";
inline constexpr std::string_view kInvalidNodeRefSyntax = "Invalid node reference syntax";

// Flows.
inline constexpr std::string_view kMissingGraphExpr = "Missing graph expression";
inline constexpr std::string_view kMissingEvidenceName = "Missing evidence name in from_evidence";
inline constexpr std::string_view kMissingGraphAlias = "Missing graph alias in from_graph";
inline constexpr std::string_view kMissingMetricName = "Missing metric name";
inline constexpr std::string_view kMissingMetricExpr = "Missing metric expression";
inline constexpr std::string_view kMissingExportGraph = "Missing graph name in export";
inline constexpr std::string_view kMissingExportAlias = "Missing alias string in export";
inline constexpr std::string_view kMissingExportMetric = "Missing metric name in export_metric";
inline constexpr std::string_view kMissingExportMetricAlias = "Missing alias string in export_metric";
inline constexpr std::string_view kMissingImportSource = "Missing source alias in import_metric";
inline constexpr std::string_view kMissingImportLocal = "Missing local name in import_metric";
inline constexpr std::string_view kMissingPipelineStart = "Missing start graph in pipeline";
inline constexpr std::string_view kMissingApplyRuleName = "Missing rule name in apply_rule";
inline constexpr std::string_view kEmptyRuleset = "apply_ruleset must have at least one rule";
inline constexpr std::string_view kMissingSnapshotName = "Missing snapshot name in snapshot";
inline constexpr std::string_view kMissingPruneEdgeType = "Missing edge type in prune_edges";
inline constexpr std::string_view kMissingPrunePredicate = "Missing predicate in prune_edges";
inline constexpr std::string_view kNoCandidates = "select_model must contain at least one candidate graph";
inline constexpr std::string_view kMissingCriterion = "Missing model selection criterion in select_model";
inline constexpr std::string_view kUnsupportedCriterion = "Unsupported model selection criterion: {}";

// Metric-builder pipelines.
inline constexpr std::string_view kOrderByOnlyWithFold =
    "order_by() is only valid with fold() in metric builder pipelines";
inline constexpr std::string_view kMissingTerminalAggregate = "Missing terminal aggregate in metric builder";
inline constexpr std::string_view kMissingFoldInit = "Missing init in fold()";
inline constexpr std::string_view kMissingFoldStep = "Missing step in fold()";
inline constexpr std::string_view kInvalidBuilderStart = "Invalid metric builder start";
inline constexpr std::string_view kMissingNodesLabel = "Missing label in nodes()";
inline constexpr std::string_view kMissingBuilderLabel = "Missing nodes() label";
inline constexpr std::string_view kEmptyBuilderStep = "Empty builder_step";
inline constexpr std::string_view kMissingWhereExpr = "Missing expr in where()";
inline constexpr std::string_view kMissingSumExpr = "Missing by=expr in sum()";
inline constexpr std::string_view kMissingAvgExpr = "Missing by=expr in avg()";
inline constexpr std::string_view kMissingOrderExpr = "Missing expr in order_by()";
inline constexpr std::string_view kMissingFoldArgExpr = "Missing fold arg expr";

}  // namespace nivorel::parser::decl_msg
