// Small helpers for validation tests: terse expression constructors and the
// display text of a check's outcome.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "frontend/ast/program.hpp"
#include "frontend/validate/common.hpp"

namespace nivorel::validate::testing {

using ast::BinaryOp;
using ast::CallArg;
using ast::ExprAst;

inline ExprAst num(double v) { return ExprAst::number(v); }
inline ExprAst var(std::string n) { return ExprAst::var(std::move(n)); }
inline ExprAst fld(std::string v, std::string f) { return ExprAst::field(var(std::move(v)), std::move(f)); }
inline CallArg pos(ExprAst e) { return CallArg::positional(std::move(e)); }
inline CallArg named(std::string n, ExprAst e) { return CallArg::named(std::move(n), std::move(e)); }
inline ExprAst call(std::string name, std::vector<CallArg> args = {}) {
  return ExprAst::call(std::move(name), std::move(args));
}
inline ExprAst bin(BinaryOp op, ExprAst l, ExprAst r) { return ExprAst::binary(op, std::move(l), std::move(r)); }
inline ExprAst gt(ExprAst l, ExprAst r) { return bin(BinaryOp::Gt, std::move(l), std::move(r)); }
inline ExprAst neg(ExprAst e) { return ExprAst::unary(ast::UnaryOp::Neg, std::move(e)); }
inline ExprAst expect(std::string v, std::string f) { return call("E", {pos(fld(std::move(v), std::move(f)))}); }
inline ast::PatternItem pattern(std::string a, std::string e, std::string b) {
  return ast::PatternItem{{std::move(a), "A"}, {std::move(e), "T"}, {std::move(b), "B"}};
}

// "ok", or the display text of the diagnostic (or the text of another error).
inline std::string outcome(const CheckResult& r) {
  if (r) return "ok";
  const errors::FrontendError& e = r.error();
  if (const auto* d = e.get_if<errors::FrontendError::Diagnostic>()) return d->diagnostic.display();
  if (const auto* v = e.get_if<errors::FrontendError::Validation>()) return "text: " + v->text;
  return "parse: " + e.as<errors::FrontendError::Parse>().text;
}

// The diagnostic's message alone, or "ok".
inline std::string message_of(const CheckResult& r) {
  if (r) return "ok";
  return r.error().as<errors::FrontendError::Diagnostic>().diagnostic.message;
}

// One row of a check table: what the row shows, the expression, and the
// message its check gives ("ok" when it passes).
struct CheckCase {
  const char* label;
  ExprAst expr;
  std::string expected;
};

// Runs `check` (an expression to a CheckResult) on every row and compares
// its message with the row's.
template <class Check>
void expect_messages(const std::vector<CheckCase>& rows, Check check) {
  for (const CheckCase& c : rows) EXPECT_EQ(message_of(check(c.expr)), c.expected) << c.label;
}

}  // namespace nivorel::validate::testing
