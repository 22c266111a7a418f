// Messages of the rule, action, expression and pattern builders. Every text
// here is part of the system's output: change none of them.
#pragma once

#include <string>
#include <string_view>

namespace nivorel::parser::msg {

// Rule builder.
inline constexpr std::string_view kMultipleWhereSugar = "Multiple where clauses not allowed in sugar rule";
inline constexpr std::string_view kMultipleWhereRule = "Multiple where clauses not allowed in rule";
inline constexpr std::string_view kMissingWhereExpr = "Missing where expression";
inline constexpr std::string_view kMissingSugarPattern = "Missing pattern in sugar rule";
inline constexpr std::string_view kMissingSugarActions = "Missing action block in sugar rule";
inline constexpr std::string_view kMissingForVar = "Missing var in for()";
inline constexpr std::string_view kMissingForLabel = "Missing label in for()";
inline constexpr std::string_view kMissingForActions = "Missing action block in for()";
inline constexpr std::string_view kMissingModeValue = "Missing mode value";

// Action builder.
inline constexpr std::string_view kEmptyActionStmt = "Empty action statement";
inline constexpr std::string_view kMissingLetName = "Missing variable name in let statement";
inline constexpr std::string_view kMissingLetExpr = "Missing expression in let statement";
inline constexpr std::string_view kMissingNudgeNodeVar = "Missing node variable in non_bayesian_nudge";
inline constexpr std::string_view kMissingNudgeAttr = "Missing attribute in non_bayesian_nudge";
inline constexpr std::string_view kMissingVarianceKind = "Missing variance kind";
inline constexpr std::string_view kMissingNudgeNodeAttr = "Missing node attribute in non_bayesian_nudge";
inline constexpr std::string_view kMissingNudgeExpr = "Missing expression in non_bayesian_nudge";
inline constexpr std::string_view kMissingSoftNodeVar = "Missing node var in soft update";
inline constexpr std::string_view kMissingSoftAttr = "Missing attr in soft update";
inline constexpr std::string_view kMissingSoftNodeAttr = "Missing node attr in soft update";
inline constexpr std::string_view kMissingSoftExpr = "Missing expression in soft update";
inline constexpr std::string_view kMissingDeleteEdgeVar = "Missing edge var in delete";
inline constexpr std::string_view kMissingDeleteConfidence = "Missing confidence value in delete";
inline constexpr std::string_view kMissingDeleteConfidenceParen = "Missing confidence value in delete()";
inline constexpr std::string_view kMissingSuppressEdgeVar = "Missing edge var in suppress";
inline constexpr std::string_view kMissingSuppressWeight = "Missing weight value in suppress";
inline constexpr std::string_view kMissingSuppressWeightParen = "Missing weight value in suppress()";

inline std::string unknown_action_stmt(std::string_view rule_name) {
  return "Unknown action statement: " + std::string(rule_name);
}
inline std::string unknown_soft_arg(std::string_view text) {
  return "Unknown soft update argument '" + std::string(text) + "'";
}
inline std::string invalid_precision(std::string_view rest, std::string_view why) {
  return "Invalid precision value '" + std::string(rest) + "': " + std::string(why);
}
inline std::string invalid_count(std::string_view rest, std::string_view why) {
  return "Invalid count value '" + std::string(rest) + "': " + std::string(why);
}

// Expression builder.
inline constexpr std::string_view kMissingExistsPattern = "Missing pattern in exists expression";
inline constexpr std::string_view kMissingNotExistsPattern = "Missing pattern in not exists expression";

inline std::string number_warning(std::string_view text) {
  return "Warning: Failed to parse number '" + std::string(text) + "', using 0.0\n";
}

// Pattern-item builder, one message per position of the six children.
inline constexpr std::string_view kMissingPatternPart[6] = {
    "Missing source variable in pattern",      "Missing source label in pattern",
    "Missing edge variable in pattern",        "Missing edge type in pattern",
    "Missing destination variable in pattern", "Missing destination label in pattern",
};

}  // namespace nivorel::parser::msg
