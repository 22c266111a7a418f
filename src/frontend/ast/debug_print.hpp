// The one-line printed form of tree values that messages embed:
//   structs and struct variants  `Name { field: value, ... }`
//   tuple variants               `Name(value)`,   unit variants `Name`
//   optionals `Some(x)` / `None`, lists `[a, b]`, pairs `(a, b)`,
//   numbers in debug form (util::append_debug), texts quoted and escaped
//   (util::append_debug_string), flags `true` / `false`.
// Only these types have a printed form. Expressions print without recursing
// along the tree, so any depth is safe.
#pragma once

#include <string>

#include "frontend/ast/evidence.hpp"
#include "frontend/ast/expr.hpp"
#include "frontend/ast/pattern.hpp"
#include "frontend/ast/posterior.hpp"

namespace nivorel::ast {

void append_debug(std::string& out, const PosteriorType& v);
void append_debug(std::string& out, const CategoricalPrior& v);
void append_debug(std::string& out, const ExprAst& v);
void append_debug(std::string& out, const CallArg& v);
void append_debug(std::string& out, UnaryOp v);
void append_debug(std::string& out, BinaryOp v);
void append_debug(std::string& out, const PatternItem& v);
void append_debug(std::string& out, const NodePattern& v);
void append_debug(std::string& out, const EdgePattern& v);
void append_debug(std::string& out, EvidenceMode v);

// The printed form as a new string.
template <class T>
[[nodiscard]] std::string debug_string(const T& v) {
  std::string out;
  append_debug(out, v);
  return out;
}

// Variant names, also usable on their own.
[[nodiscard]] const char* unary_op_name(UnaryOp op);         // "Neg", "Not"
[[nodiscard]] const char* binary_op_name(BinaryOp op);       // "Add" ... "Or"
[[nodiscard]] const char* evidence_mode_name(EvidenceMode m);  // "Present" ... "ForcedChoice"

}  // namespace nivorel::ast
