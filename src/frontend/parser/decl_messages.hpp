// The messages of the declaration builders (schemas, belief models, evidence,
// flows, metric-builder pipelines). "{}" marks where a message takes the
// offending name, word or text; util::format fills it.
#pragma once

#include "util/message.hpp"

namespace nivorel::parser::msg {

// Numbers.
inline constexpr util::Message<1> kInvalidNumber{"Invalid number: {}"};
// These two take no argument, unlike kInvalidNumber just above, whose placeholder takes the
// offending text.
inline constexpr util::Message<0> kInvalidFloat{"invalid float literal"};
inline constexpr util::Message<0> kEmptyFloat{"cannot parse float from empty string"};

// Schemas and belief models.
inline constexpr util::Message<0> kMissingAttributeName{"Missing attribute name"};
// Each attribute and edge message in this group has no placeholder and reads the same wherever it
// is raised.
inline constexpr util::Message<0> kMissingAttributeType{"Missing attribute type"};
inline constexpr util::Message<0> kMissingEdgeName{"Missing edge name"};
// build_node_belief fills the placeholder with child_rule_list. Example: an attr_belief_decl whose
// only child is an ident yields "Missing posterior type. Found rules: [ident]".
inline constexpr util::Message<1> kMissingPosteriorType{"Missing posterior type. Found rules: {}"};
inline constexpr util::Message<0> kEmptyPosteriorType{"Empty posterior_type"};
inline constexpr util::Message<0> kInvalidPosteriorType{"Invalid posterior type"};
// build_edge_belief reports this when no exist_belief_decl produced a posterior. A missing weight
// posterior raises nothing.
inline constexpr util::Message<0> kMissingExistPosterior{"Missing exist posterior for edge"};
inline constexpr util::Message<0> kMissingCategoricalParamName{"Missing parameter name in categorical_param"};
inline constexpr util::Message<0> kMissingCategoricalParamValue{"Missing parameter value in categorical_param"};
// Each of these prior and categorical messages puts the rejected name or text in its single
// placeholder, and the parenthesised part states the accepted forms.
inline constexpr util::Message<1> kUnknownCategoricalParam{"Unknown categorical parameter: {}"};
inline constexpr util::Message<1> kUnknownPriorString{"Unknown prior string: {} (expected 'uniform')"};
inline constexpr util::Message<1> kUnknownPriorIdent{"Unknown prior identifier: {} (expected 'uniform' or array)"};
inline constexpr util::Message<1> kUnknownPrior{"Unknown prior: {}"};
// A prior written as a plain number or as an array of strings: rejected, so
// the value the user wrote is never dropped silently.
inline constexpr util::Message<1> kInvalidPrior{"Invalid prior: {} (expected 'uniform' or an array of numbers)"};
// The type messages for group_by, categories and pseudo_count name the expected value kind without
// echoing the value. kInvalidGroupBy does echo the value.
inline constexpr util::Message<0> kGroupByType{"group_by parameter must be a string or identifier"};
inline constexpr util::Message<1> kInvalidGroupBy{"Invalid group_by value: {}"};
inline constexpr util::Message<0> kCategoriesType{"categories parameter must be an array of strings"};
inline constexpr util::Message<0> kPseudoCountType{"pseudo_count parameter must be a number"};
inline constexpr util::Message<0> kMissingGroupBy{"Missing group_by parameter"};
inline constexpr util::Message<0> kMissingPrior{"Missing prior parameter"};

// Evidence.
inline constexpr util::Message<0> kNodeEntryPrecision{"Only precision=... supported in node entry"};
// The two precision messages here, like the node-entry one above, name precision=... as the only
// accepted option for their kind of observation.
inline constexpr util::Message<0> kEdgeWeightPrecision{"Only precision=... is supported in edge weight observation"};
inline constexpr util::Message<0> kAttributePrecision{"Only precision=... is supported in attribute observation"};
inline constexpr util::Message<0> kMissingNodeTypeInGroup{"Missing node type in node group"};
inline constexpr util::Message<0> kMissingNodeLabelInEntry{"Missing node label in node entry"};
inline constexpr util::Message<0> kEmptyNodeLabel{"Empty node_label"};
// kInvalidNodeLabelToken and kInvalidLabelToken take the token that could not serve as a label.
inline constexpr util::Message<1> kInvalidNodeLabelToken{"Invalid node label token: {}"};
inline constexpr util::Message<0> kMissingAttrName{"Missing attr name in node entry"};
inline constexpr util::Message<0> kMissingAttrValue{"Missing attr value in node entry"};
inline constexpr util::Message<0> kMissingPrecisionName{"Missing precision name"};
inline constexpr util::Message<0> kMissingPrecisionValue{"Missing precision value"};
inline constexpr util::Message<0> kMissingEdgeTypeInGroup{"Missing edge type in edge group"};
inline constexpr util::Message<0> kMissingSrcTypeInGroup{"Missing source node type in edge group"};
inline constexpr util::Message<0> kMissingDstTypeInGroup{"Missing destination node type in edge group"};
inline constexpr util::Message<0> kMissingLeftLabel{"Missing left label"};
inline constexpr util::Message<0> kMissingArrow{"Missing arrow"};
inline constexpr util::Message<0> kMissingRightLabel{"Missing right label"};
inline constexpr util::Message<1> kInvalidLabelToken{"Invalid label token: {}"};
// Choose and unchoose statements report missing nodes with these texts. read_edge_target takes
// them from its caller, while the plain edge-observe walk uses its own messages.
inline constexpr util::Message<0> kMissingChooseTarget{"Missing edge target in choose/unchoose"};
inline constexpr util::Message<0> kMissingChooseSrc{"Missing source node in choose/unchoose"};
inline constexpr util::Message<0> kMissingChooseDst{"Missing destination node in choose/unchoose"};
inline constexpr util::Message<0> kEmptyObserveStmt{"Empty observe_stmt"};
// The placeholder takes the name of the unexpected statement rule.
inline constexpr util::Message<1> kInvalidObserveRule{"Invalid observe statement rule: {}"};
inline constexpr util::Message<0> kMissingEdgeObserveTarget{"Missing edge observe target"};
inline constexpr util::Message<0> kMissingEvidenceMode{"Missing evidence mode"};
// The placeholder takes the mode text that was not recognised.
inline constexpr util::Message<1> kInvalidEvidenceMode{"Invalid evidence mode: {}"};
inline constexpr util::Message<0> kMissingEdgeWeightValue{"Missing edge weight value"};
inline constexpr util::Message<0> kMissingAttrObserveTarget{"Missing attribute observe target"};
inline constexpr util::Message<0> kMissingNodeReference{"Missing node reference"};
inline constexpr util::Message<0> kMissingAttributeValue{"Missing attribute value"};
// The generic missing-node texts, distinct from the choose and unchoose wording.
inline constexpr util::Message<0> kMissingSourceNode{"Missing source node"};
inline constexpr util::Message<0> kMissingDestinationNode{"Missing destination node"};
inline constexpr util::Message<0> kMissingNodeTypeInRef{"Missing node type in node reference"};
inline constexpr util::Message<0> kMissingNodeLabel{"Missing node label"};
inline constexpr util::Message<0> kMissingLabelInRef{"Missing label in node reference"};
// The node() call has two failures: no label given, and a label that is present but empty.
inline constexpr util::Message<0> kMissingLabelInCall{"Missing label in node()"};
inline constexpr util::Message<0> kEmptyLabelInCall{"Empty label in node()"};
inline constexpr util::Message<0> kInvalidNodeRefSyntax{"Invalid node reference syntax"};

// Flows.
inline constexpr util::Message<0> kMissingGraphExpr{"Missing graph expression"};
inline constexpr util::Message<0> kMissingEvidenceName{"Missing evidence name in from_evidence"};
inline constexpr util::Message<0> kMissingGraphAlias{"Missing graph alias in from_graph"};
inline constexpr util::Message<0> kMissingMetricName{"Missing metric name"};
inline constexpr util::Message<0> kMissingMetricExpr{"Missing metric expression"};
inline constexpr util::Message<0> kMissingExportGraph{"Missing graph name in export"};
inline constexpr util::Message<0> kMissingExportAlias{"Missing alias string in export"};
inline constexpr util::Message<0> kMissingExportMetric{"Missing metric name in export_metric"};
inline constexpr util::Message<0> kMissingExportMetricAlias{"Missing alias string in export_metric"};
inline constexpr util::Message<0> kMissingImportSource{"Missing source alias in import_metric"};
inline constexpr util::Message<0> kMissingImportLocal{"Missing local name in import_metric"};
inline constexpr util::Message<0> kMissingPipelineStart{"Missing start graph in pipeline"};
inline constexpr util::Message<0> kMissingApplyRuleName{"Missing rule name in apply_rule"};
// The ruleset and select_model messages state a minimum of one entry rather than naming a missing
// part.
inline constexpr util::Message<0> kEmptyRuleset{"apply_ruleset must have at least one rule"};
inline constexpr util::Message<0> kMissingSnapshotName{"Missing snapshot name in snapshot"};
inline constexpr util::Message<0> kMissingPruneEdgeType{"Missing edge type in prune_edges"};
inline constexpr util::Message<0> kMissingPrunePredicate{"Missing predicate in prune_edges"};
inline constexpr util::Message<0> kNoCandidates{"select_model must contain at least one candidate graph"};
inline constexpr util::Message<0> kMissingCriterion{"Missing model selection criterion in select_model"};
// The placeholder takes the criterion as written.
inline constexpr util::Message<1> kUnsupportedCriterion{"Unsupported model selection criterion: {}"};

// Metric-builder pipelines.
inline constexpr util::Message<0> kOrderByOnlyWithFold{"order_by() is only valid with fold() in metric builder pipelines"};
inline constexpr util::Message<0> kMissingTerminalAggregate{"Missing terminal aggregate in metric builder"};
inline constexpr util::Message<0> kMissingFoldInit{"Missing init in fold()"};
inline constexpr util::Message<0> kMissingFoldStep{"Missing step in fold()"};
inline constexpr util::Message<0> kInvalidBuilderStart{"Invalid metric builder start"};
inline constexpr util::Message<0> kMissingNodesLabel{"Missing label in nodes()"};
inline constexpr util::Message<0> kMissingBuilderLabel{"Missing nodes() label"};
inline constexpr util::Message<0> kEmptyBuilderStep{"Empty builder_step"};
inline constexpr util::Message<0> kMissingWhereCallExpr{"Missing expr in where()"};
// sum() and avg() both require their expression in the by=expr form, and each names its own call.
inline constexpr util::Message<0> kMissingSumExpr{"Missing by=expr in sum()"};
inline constexpr util::Message<0> kMissingAvgExpr{"Missing by=expr in avg()"};
inline constexpr util::Message<0> kMissingOrderExpr{"Missing expr in order_by()"};
// This one has no placeholder and does not name which fold argument lacked its expression.
inline constexpr util::Message<0> kMissingFoldArgExpr{"Missing fold arg expr"};

}  // namespace nivorel::parser::msg
