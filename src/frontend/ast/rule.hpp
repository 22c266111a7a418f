// Rules: patterns, where clause, actions and mode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "frontend/ast/expr.hpp"
#include "frontend/ast/pattern.hpp"
#include "util/sum_type.hpp"

namespace nivorel::ast {

// The enumerators list the same three kinds, in the same order, as the alternatives of
// VarianceSpec::Variant.
enum class VarianceKind : std::uint8_t { Preserve, Increase, Decrease };

// How a nudge changes the attribute's precision.
struct VarianceSpec : util::SumOps<VarianceSpec, VarianceKind> {
  using Kind = VarianceKind;

  struct Preserve {
    bool operator==(const Preserve&) const = default;
  };
  // The factor is optional, so an Increase holds either one number or std::nullopt.
  struct Increase {
    std::optional<double> factor;
    bool operator==(const Increase&) const = default;
  };
  struct Decrease {
    std::optional<double> factor;
    bool operator==(const Decrease&) const = default;
  };

  using Variant = std::variant<Preserve, Increase, Decrease>;
  Variant variant;

  // This converting constructor is not explicit, so any alternative (for example
  // VarianceSpec::Decrease{0.5}) converts implicitly. Because cv and reference qualifiers are
  // stripped before the util::is_alternative_of_v check, lvalues, const values and rvalues all
  // bind.
  template <class T>
    requires util::is_alternative_of_v<std::remove_cvref_t<T>, Variant>
  VarianceSpec(T&& alt) : variant(std::forward<T>(alt)) {}

  // The defaulted equality compares the held variants, so two specs are equal only when they hold
  // the same alternative with equal fields.
  bool operator==(const VarianceSpec&) const = default;
};

// The enumerators list the same seven kinds, in the same order, as the alternatives of
// ActionStmt::Variant.
enum class ActionKind : std::uint8_t {
  Let,
  SetExpectation,
  ForceAbsent,
  NonBayesianNudge,
  SoftUpdate,
  Delete,
  Suppress,
};

// One rule action. SetExpectation and ForceAbsent have no source syntax; they
// reach the tree only from the intermediate form.
struct ActionStmt : util::SumOps<ActionStmt, ActionKind> {
  using Kind = ActionKind;

  struct Let {
    std::string name;
    ExprAst expr;
    bool operator==(const Let&) const = default;
  };
  struct SetExpectation {
    std::string node_var;
    std::string attr;
    ExprAst expr;
    bool operator==(const SetExpectation&) const = default;
  };
  struct ForceAbsent {
    std::string edge_var;
    bool operator==(const ForceAbsent&) const = default;
  };
  struct NonBayesianNudge {
    std::string node_var;
    std::string attr;
    ExprAst expr;
    std::optional<VarianceSpec> variance;
    bool operator==(const NonBayesianNudge&) const = default;
  };
  // Precision and count are optional independently, so either, both or neither may be present.
  struct SoftUpdate {
    std::string node_var;
    std::string attr;
    ExprAst expr;
    std::optional<double> precision;
    std::optional<double> count;
    bool operator==(const SoftUpdate&) const = default;
  };
  // The confidence is kept as text, not as a number, unlike the optional weight of Suppress.
  struct Delete {
    std::string edge_var;
    std::optional<std::string> confidence;
    bool operator==(const Delete&) const = default;
  };
  struct Suppress {
    std::string edge_var;
    std::optional<double> weight;
    bool operator==(const Suppress&) const = default;
  };

  using Variant =
      std::variant<Let, SetExpectation, ForceAbsent, NonBayesianNudge, SoftUpdate, Delete, Suppress>;
  Variant variant;

  template <class T>
    requires util::is_alternative_of_v<std::remove_cvref_t<T>, Variant>
  ActionStmt(T&& alt) : variant(std::forward<T>(alt)) {}

  bool operator==(const ActionStmt&) const = default;
};

// The defaulted equality compares every field in declaration order, including the optional where
// clause and mode.
struct RuleDef {
  std::string name;
  std::string on_model;  // the belief model named after `on`
  std::vector<PatternItem> patterns;
  std::optional<ExprAst> where_expr;
  // Actions from every clause are collected into this one flat list.
  std::vector<ActionStmt> actions;  // source order, across all clauses
  std::optional<std::string> mode;  // the word after `mode:`, not interpreted here
  bool operator==(const RuleDef&) const = default;
};

}  // namespace nivorel::ast
