/*
 * Failures for unbound names and exists subqueries, built out of line to keep the recursive walk's
 * frames small.
 */
#include "reference_eval.hpp"

namespace nivorel::engine::expr_eval::reference_detail {

ExecResult<double> fail_unbound(std::string_view name) { return util::fail(unbound_variable(name)); }
ExecResult<double> fail_exists() { return util::fail(exists_not_evaluated_here()); }

}  // namespace nivorel::engine::expr_eval::reference_detail
