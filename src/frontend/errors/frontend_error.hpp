// The front end's error value: a syntax or tree-building error (Parse), a
// plain validation text (Validation), or a structured validation diagnostic.
// Includes no syntax-tree header: every later stage's error header builds on
// this one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "util/result.hpp"
#include "util/sum_type.hpp"

namespace nivorel::errors {

// 1-based lines and columns (columns count characters); the end is the
// position just past the construct's last character.
struct SourceRange {
  std::uint32_t start_line;
  std::uint32_t start_col;
  std::uint32_t end_line;
  std::uint32_t end_col;
  bool operator==(const SourceRange&) const = default;
};

enum class ValidationContextKind : std::uint8_t {
  BeliefModel,
  Evidence,
  RuleWhere,
  RuleAction,
  FlowMetric,
  PrunePredicate,
};

// The declaration and clause a check was looking at.
struct ValidationContext : util::SumOps<ValidationContext, ValidationContextKind> {
  using Kind = ValidationContextKind;

  struct BeliefModel {
    std::string model;
    bool operator==(const BeliefModel&) const = default;
  };
  struct Evidence {
    std::string evidence;
    bool operator==(const Evidence&) const = default;
  };
  struct RuleWhere {
    std::string rule;
    bool operator==(const RuleWhere&) const = default;
  };
  struct RuleAction {
    std::string rule;
    std::string action;  // action word, see action_word()
    bool operator==(const RuleAction&) const = default;
  };
  struct FlowMetric {
    std::string flow;
    std::string metric;
    bool operator==(const FlowMetric&) const = default;
  };
  struct PrunePredicate {
    std::string flow;
    std::string graph;
    std::string edge_type;
    bool operator==(const PrunePredicate&) const = default;
  };

  using Variant =
      std::variant<BeliefModel, Evidence, RuleWhere, RuleAction, FlowMetric, PrunePredicate>;
  Variant variant;

  template <class T>
    requires util::is_alternative_of_v<std::remove_cvref_t<T>, Variant>
  ValidationContext(T&& alt) : variant(std::forward<T>(alt)) {}

  // "belief_model 'm'", "rule 'r' action 'suppress'", "flow 'f' graph 'g'
  // prune_edges REL predicate", ... (names unescaped).
  [[nodiscard]] std::string display() const;
  void append_display(std::string& out) const;

  bool operator==(const ValidationContext&) const = default;
};

struct ValidationDiagnostic {
  std::string message;
  std::optional<ValidationContext> context;
  std::optional<SourceRange> span;

  // "validation error[ [context]]: message[ (at l:c-l:c)]"
  [[nodiscard]] std::string display() const;
  void append_display(std::string& out) const;

  bool operator==(const ValidationDiagnostic&) const = default;
};

enum class FrontendErrorKind : std::uint8_t { Parse, Validation, Diagnostic };

struct FrontendError : util::SumOps<FrontendError, FrontendErrorKind> {
  using Kind = FrontendErrorKind;

  // A syntax error's rendered text, or a tree builder's message.
  struct Parse {
    std::string text;
    bool operator==(const Parse&) const = default;
  };
  // A plain validation text (no front-end operation makes one today).
  struct Validation {
    std::string text;
    bool operator==(const Validation&) const = default;
  };
  struct Diagnostic {
    ValidationDiagnostic diagnostic;
    bool operator==(const Diagnostic&) const = default;
  };

  using Variant = std::variant<Parse, Validation, Diagnostic>;
  Variant variant;

  template <class T>
    requires util::is_alternative_of_v<std::remove_cvref_t<T>, Variant>
  FrontendError(T&& alt) : variant(std::forward<T>(alt)) {}

  static FrontendError parse(std::string text) { return Parse{std::move(text)}; }
  static FrontendError validation_text(std::string text) { return Validation{std::move(text)}; }
  static FrontendError diagnostic(ValidationDiagnostic d) { return Diagnostic{std::move(d)}; }
  // A diagnostic holding a copy of `message` and the given context and span.
  static FrontendError validation(std::string_view message,
                                  std::optional<ValidationContext> context,
                                  std::optional<SourceRange> span) {
    return Diagnostic{ValidationDiagnostic{std::string(message), std::move(context), span}};
  }

  bool operator==(const FrontendError&) const = default;
};

template <class T>
using FrontendResult = util::Result<T, FrontendError>;

}  // namespace nivorel::errors
