/*
 * Finds an aggregate's arguments where its built-in table row places them, and reads the label
 * argument, which must be a plain identifier.
 */
#include <algorithm>

#include "core/engine/graph/belief_graph.hpp"
#include "core/engine/metrics/aggregates.hpp"
#include "core/engine/metrics/messages.hpp"
#include "core/engine/metrics/node_expr.hpp"
#include "ir/expr/ops.hpp"

namespace nivorel::engine::metrics {

using errors::ExecResult;

const ast::ExprAst* aggregate_part(const MetricArgs& args, builtins::BuiltinId fn,
                                   std::string_view name) {
  const builtins::Param* part = builtins::row_of(fn).named_param(name);
  if (part == nullptr) return nullptr;
  // A named argument wins over a positional one for the same part.
  if (const ast::ExprAst* e = args.find_named(part->name)) return e;
  // A negative position marks a part that is named only; a position the engine does not read is
  // skipped, so sum_nodes' second positional argument is never read as its where.
  if (part->position < 0 || !part->engine_reads_position) return nullptr;
  return args.positional_at(static_cast<std::size_t>(part->position));
}

ExecResult<std::string_view> parse_label(const MetricArgs& args, builtins::BuiltinId fn) {
  const ast::ExprAst* label = aggregate_part(args, fn, "label");
  if (label == nullptr) return errors::fail(errors::Validation, msg::kMissingLabel);
  const auto* v = label->get_if<ast::ExprAst::Var>();
  if (v == nullptr) return errors::fail(errors::Validation, msg::kExpectedIdentifier);
  return std::string_view(v->name);
}

}  // namespace nivorel::engine::metrics
