/*
 * Plans how one built-in call is checked, driven by its table row. Aggregation calls
 * (Arity::Parts) are resolved part by part. Other calls are checked for argument count and named
 * arguments first, and then each argument becomes a Walk step or a Shape step that the caller's
 * walker runs. check_shape tests one argument against its parameter's shape and asks the
 * ShapeNames callbacks which names are bound variables. The ArgNames passed in must come from
 * split_args of the same args vector, since both are read.
 */
#include "frontend/validate/builtin_calls.hpp"

#include "frontend/validate/messages.hpp"

namespace nivorel::validate {

using ast::ExprAst;
using builtins::Arity;
using builtins::NamedArgs;
using builtins::Param;
using builtins::Shape;

namespace {

// Only the four ordering operators count, so equality or arithmetic inside a comparison fails with
// the parameter's bad_operator text.
bool is_ordering(ast::BinaryOp op) {
  return op == ast::BinaryOp::Lt || op == ast::BinaryOp::Le || op == ast::BinaryOp::Gt ||
         op == ast::BinaryOp::Ge;
}

// A Refused row fails on any named argument before counts are looked at. Exactly needs an equal
// count, and every other arity treats count as a minimum: for example, Exactly with count 2 fails
// on 3 positionals, while a minimum of 2 accepts them.
bool count_fits(const builtins::Builtin& b, const ArgNames& a) {
  if (b.named == NamedArgs::Refused && !a.named.empty()) return false;
  if (b.arity == Arity::Exactly) return a.positional.size() == b.count;
  return a.positional.size() >= b.count;
}

// One side of a comparison: a number literal or NodeVar.attr.
std::optional<std::string> check_operand(const ExprAst& e, const ShapeNames& names) {
  // A number passes. A field on a bound node variable passes. A field on anything else gets the
  // node-variable message, and every other form gets the form message.
  if (e.is<ExprAst::Number>()) return std::nullopt;
  if (const auto* f = e.get_if<ExprAst::Field>()) {
    const auto* v = f->target->get_if<ExprAst::Var>();
    if (v != nullptr && names.node_var(names.self, v->name)) return std::nullopt;
    return util::format(msg::kProbOperandNotNodeVar);
  }
  return util::format(msg::kProbOperandForm);
}

std::optional<std::string> check_comparison(const Param& p, const ExprAst::Binary& b,
                                            const ShapeNames& names) {
  // The operator is checked before the operands, and the left side before the right, so only the
  // first failure in that order is reported.
  if (!is_ordering(b.op)) return std::string(p.bad_operator);
  if (auto failure = check_operand(*b.left, names)) return failure;
  return check_operand(*b.right, names);
}

}  // namespace

// A name match wins over the position. A negative position means the part can only be given by
// name.
const ExprAst* find_part(const Param& part, const ArgNames& split) {
  if (!part.name.empty()) {
    if (const ExprAst* e = split.get(part.name)) return e;
  }
  if (part.position >= 0 && split.positional.size() > static_cast<std::size_t>(part.position)) {
    return split.positional[static_cast<std::size_t>(part.position)];
  }
  return nullptr;
}

// Parts are checked in table order, so when several required parts are absent the first one in the
// row is reported.
std::optional<std::string> missing_part(const builtins::Builtin& builtin, const ArgNames& split) {
  for (const Param& part : builtin.params) {
    if (part.required && find_part(part, split) == nullptr) return std::string(part.missing);
  }
  return std::nullopt;
}

std::optional<std::string> check_shape(const Param& p, const ExprAst& arg, const ShapeNames& names) {
  // Computed once because four of the cases test for a bare variable.
  const auto* var = arg.get_if<ExprAst::Var>();
  switch (p.shape) {
    case Shape::Expression:
      return std::nullopt;
    case Shape::NodeField: {
      const auto* f = arg.get_if<ExprAst::Field>();
      // Not a field at all gets not_form; a field whose target is not a bound node variable gets
      // not_bound.
      if (f == nullptr) return std::string(p.not_form);
      const auto* target = f->target->get_if<ExprAst::Var>();
      if (target != nullptr && names.node_var(names.self, target->name)) return std::nullopt;
      return std::string(p.not_bound);
    }
    case Shape::NodeVar:
      if (var != nullptr && names.node_var(names.self, var->name)) return std::nullopt;
      return std::string(p.not_form);
    case Shape::EdgeVar:
      if (var != nullptr && names.edge_var(names.self, var->name)) return std::nullopt;
      return std::string(p.not_form);
    case Shape::Identifier:
      if (var != nullptr) return std::nullopt;
      return std::string(p.not_form);
    case Shape::NumberLiteral:
      if (arg.is<ExprAst::Number>()) return std::nullopt;
      return std::string(p.not_form);
    case Shape::Comparison:
      if (const auto* b = arg.get_if<ExprAst::Binary>()) return check_comparison(p, *b, names);
      return std::string(p.not_form);
    // A binary argument is checked as a comparison, a bare variable must be a bound edge variable
    // (else not_bound), and anything else is not_form.
    case Shape::EdgeOrComparison:
      if (const auto* b = arg.get_if<ExprAst::Binary>()) return check_comparison(p, *b, names);
      if (var != nullptr) {
        if (names.edge_var(names.self, var->name)) return std::nullopt;
        return std::string(p.not_bound);
      }
      return std::string(p.not_form);
  }
  // Reached only for a shape value outside the listed cases.
  return std::nullopt;
}

util::Result<CallSteps, std::string> plan_builtin_call(const builtins::Builtin& b,
                                                       const ArgNames& a,
                                                       const std::vector<ast::CallArg>& args) {
  CallSteps steps;
  // On this path neither the count check nor the named-argument checks apply. Missing parts fail
  // before any step is produced.
  if (b.arity == Arity::Parts) {
    if (auto missing = missing_part(b, a)) return util::fail(std::move(*missing));
    for (const Param& part : b.params) {
      const ExprAst* e = find_part(part, a);
      if (e == nullptr) continue;
      // Expression parts are walked at the part's level, Identifier parts at the same level with
      // the identifier flag, and every other shape gets a Shape step.
      if (part.shape == Shape::Expression) {
        steps.push_back(CallStep{CallStep::Kind::Walk, e, nullptr, part.level, false});
      } else if (part.shape == Shape::Identifier) {
        steps.push_back(CallStep{CallStep::Kind::Walk, e, nullptr, builtins::Level::Same, true});
      } else {
        steps.push_back(CallStep{CallStep::Kind::Shape, e, &part});
      }
    }
    return steps;
  }

  if (!count_fits(b, a)) return util::fail(std::string(b.count_message));

  // Pairs positionals with positional params until b.positional(i) runs out, so extra positionals
  // get no Shape step here.
  auto push_positional_shapes = [&] {
    for (std::size_t i = 0; i < a.positional.size(); ++i) {
      const Param* p = b.positional(i);
      if (p == nullptr) break;
      steps.push_back(CallStep{CallStep::Kind::Shape, a.positional[i], p});
    }
  };

  if (b.named == NamedArgs::Listed) {
    // Named values are checked before the positional shapes.
    for (const ast::CallArg& arg : args) {
      const auto* n = arg.get_if<ast::CallArg::Named>();
      if (n != nullptr && b.named_param(n->name) == nullptr) {
        return util::fail(util::format(*b.unknown_named, n->name));
      }
    }
    for (const Param& p : b.params) {
      // Params with a negative position are the named ones; their values are walked in table
      // order.
      if (p.position >= 0) continue;
      if (const ExprAst* e = a.get(p.name)) steps.push_back(CallStep{CallStep::Kind::Walk, e, nullptr});
    }
    push_positional_shapes();
    return steps;
  }

  push_positional_shapes();
  // shaped counts the params that take a position, and positionals beyond them are walked as
  // expressions: with 2 such params and 4 arguments, arguments 2 and 3 are walked.
  if (b.examine_extra) {
    std::size_t shaped = 0;
    while (b.positional(shaped) != nullptr) ++shaped;
    for (std::size_t i = shaped; i < a.positional.size(); ++i) {
      steps.push_back(CallStep{CallStep::Kind::Walk, a.positional[i], nullptr});
    }
  }
  if (b.named == NamedArgs::Examined) {
    // Source order, skipping values replaced by a later argument of the same name.
    for (const ast::CallArg::Named* n : a.named_in_source_order(args)) {
      steps.push_back(CallStep{CallStep::Kind::Walk, &n->value, nullptr});
    }
  }
  return steps;
}

}  // namespace nivorel::validate
