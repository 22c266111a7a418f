// Every message text of the metric registry, in two families: the flow
// level (a metric expression as a whole, and the aggregate functions it
// calls) and the node level (the per-node argument expressions of the
// aggregates and their node functions). All are Validation errors.
#pragma once

#include "util/message.hpp"

namespace nivorel::engine::metrics::msg {

// --- flow level: metric expressions ---
inline constexpr util::Message<1> kUnknownMetricVariable{"unknown metric variable '{}'"};
inline constexpr util::Message<1> kUnknownMetricFunction{"unknown metric function '{}'"};
inline constexpr util::Message<0> kBareFieldAccess{
    "bare field access not supported in metric; use E[node.attr]"};
inline constexpr util::Message<0> kExistsNotSupported{
    "exists subqueries not supported in metric expressions"};
// Division by zero and non-finite binary results of this level use the
// shared operator messages (ir/expr/ops.hpp: metric_refusal_message).

// --- flow level: aggregate arguments ---
inline constexpr util::Message<0> kMissingLabel{"missing 'label' argument"};
inline constexpr util::Message<0> kExpectedIdentifier{"expected identifier-like argument"};
inline constexpr util::Message<0> kExpectedNumericLiteral{"expected numeric literal for argument"};
inline constexpr util::Message<0> kSumMissingContrib{"sum_nodes: missing 'contrib' argument"};
inline constexpr util::Message<0> kFoldMissingInit{"fold_nodes: missing 'init' argument"};
inline constexpr util::Message<0> kFoldMissingStep{"fold_nodes: missing 'step' argument"};
inline constexpr util::Message<1> kFoldInitNonFinite{
    "fold_nodes: init expression produced non-finite value: {}"};
inline constexpr util::Message<2> kFoldStepNonFinite{
    "fold_nodes: step expression produced non-finite value: {} for node {}"};
inline constexpr util::Message<0> kAvgDegreeMissingEdgeType{
    "avg_degree: missing 'edge_type' argument"};

// --- node level: variables and calls ---
inline constexpr util::Message<0> kBareNodeVariable{
    "bare 'node' variable not allowed; use E[node.attr] or degree(node, ...)"};
inline constexpr util::Message<0> kValueOutsideFold{"'value' is only valid inside fold_nodes step"};
inline constexpr util::Message<1> kUnsupportedNodeFunction{
    "unsupported function '{}' in node metric expression"};

// E[], variance(), stddev(): the hole is the function's shown name.
inline constexpr util::Message<1> kAttrNoNamedArgs{"{} does not accept named arguments"};
inline constexpr util::Message<1> kAttrOnePositional{"{} expects one positional argument"};
inline constexpr util::Message<1> kAttrRequiresField{"{} requires a field expression"};
inline constexpr util::Message<1> kAttrRequiresNodeAttr{"{} requires node.attr with 'node' variable"};

inline constexpr util::Message<0> kEffectiveNOnePositional{
    "effective_n(): expects one positional argument"};
inline constexpr util::Message<0> kEffectiveNRequiresField{
    "effective_n(): requires a field expression"};
inline constexpr util::Message<0> kEffectiveNRequiresNodeAttr{
    "effective_n(): requires node.attr with 'node' variable"};

inline constexpr util::Message<0> kQuantileArity{"quantile(): requires node.attr and p"};
inline constexpr util::Message<0> kQuantileNumericP{"quantile(): second argument must be numeric p"};
inline constexpr util::Message<0> kQuantilePRange{"quantile(): p must be in (0,1)"};
inline constexpr util::Message<0> kQuantileField{
    "quantile(): first argument must be a field expression"};
inline constexpr util::Message<0> kQuantileNodeAttr{"quantile(): first argument must be node.attr"};

inline constexpr util::Message<0> kCiArity{"ci_lo/ci_hi(): requires node.attr and p"};
inline constexpr util::Message<0> kCiNumericP{"ci_lo/ci_hi(): p must be numeric"};
inline constexpr util::Message<0> kCiPRange{"ci_lo/ci_hi(): p must be in (0,1)"};
inline constexpr util::Message<0> kCiField{"ci_lo/ci_hi(): first arg must be field expr"};
inline constexpr util::Message<0> kCiNodeAttr{"ci_lo/ci_hi(): first arg must be node.attr"};

inline constexpr util::Message<0> kDegreeMissingNode{"degree(): missing node argument"};
inline constexpr util::Message<0> kDegreeFirstNode{"degree(): first argument must be 'node'"};

inline constexpr util::Message<0> kEntropyArity{"entropy(): requires node and edge_type arguments"};
inline constexpr util::Message<0> kEntropyFirstNode{
    "entropy(): first argument must be 'node' in metric expressions"};
inline constexpr util::Message<0> kEntropyEdgeType{"entropy(): edge_type must be an identifier"};

}  // namespace nivorel::engine::metrics::msg
