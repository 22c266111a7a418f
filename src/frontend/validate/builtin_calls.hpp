// Compile-time checks of built-in calls, driven by the built-in table
// (frontend/builtins/builtin_table.hpp): argument counts, named arguments,
// missing aggregation parts, and the shape of each argument that is read as
// written. The walkers of rule and metric expressions ask for the steps of a
// call and run them in order; sub-expressions to walk come back as steps, so
// the walkers keep their own stacks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/ast/expr.hpp"
#include "frontend/builtins/builtin_table.hpp"
#include "frontend/validate/common.hpp"
#include "util/result.hpp"
#include "util/small_vector.hpp"

namespace nivorel::validate {

// One remaining step of checking a call, in the order the steps run.
struct CallStep {
  enum class Kind : unsigned char {
    Walk,   // check `expr` as an expression (at `level`; `identifier`: a label or edge type)
    Shape,  // check that `expr` has the shape of `param`
  };
  Kind kind;
  const ast::ExprAst* expr;
  const builtins::Param* param;  // Shape
  builtins::Level level = builtins::Level::Same;
  bool identifier = false;
};
using CallSteps = util::SmallVector<CallStep, 8>;

// The checks of a call that need no walking (argument count, named
// arguments, missing aggregation parts) run now; the first failure is
// returned as its message. Otherwise the steps that remain, in order.
util::Result<CallSteps, std::string> plan_builtin_call(const builtins::Builtin& builtin,
                                                       const ArgNames& split,
                                                       const std::vector<ast::CallArg>& args);

// What the shapes that name variables accept, in one kind of expression.
struct ShapeNames {
  // A node variable (rules: a pattern variable; metrics: `node`).
  bool (*node_var)(const void* self, std::string_view name);
  // An edge variable (rules: a pattern variable; prune predicates: `edge`).
  bool (*edge_var)(const void* self, std::string_view name);
  const void* self;
};

// Checks one argument against its parameter's shape: nothing when it fits,
// else the failure message. The sides of a comparison are checked here too.
std::optional<std::string> check_shape(const builtins::Param& param, const ast::ExprAst& arg,
                                       const ShapeNames& names);

// The message for the first required part of an aggregation call that is
// missing, if any.
std::optional<std::string> missing_part(const builtins::Builtin& builtin, const ArgNames& split);

// An aggregation part: by name first, then by its position among the
// positional arguments.
const ast::ExprAst* find_part(const builtins::Param& part, const ArgNames& split);

}  // namespace nivorel::validate
