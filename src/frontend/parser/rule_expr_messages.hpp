// Messages of the rule, action, expression and pattern builders. Every text
// here is part of the system's output: change none of them.
#pragma once

#include "util/message.hpp"

namespace nivorel::parser::msg {

// Rule builder.
inline constexpr util::Message<0> kMultipleWhereSugar{"Multiple where clauses not allowed in sugar rule"};
// The template argument of each Message is the count of {} slots its text holds, so the zero-slot
// messages here are emitted as they stand. This one covers the plain rule form; the line above
// covers the sugar form.
inline constexpr util::Message<0> kMultipleWhereRule{"Multiple where clauses not allowed in rule"};
// Reported when a where clause is present but carries no expression.
inline constexpr util::Message<0> kMissingWhereExpr{"Missing where expression"};
inline constexpr util::Message<0> kMissingSugarPattern{"Missing pattern in sugar rule"};
inline constexpr util::Message<0> kMissingSugarActions{"Missing action block in sugar rule"};
// The three for() messages name, in turn, the variable, the label and the action block of a for()
// form.
inline constexpr util::Message<0> kMissingForVar{"Missing var in for()"};
inline constexpr util::Message<0> kMissingForLabel{"Missing label in for()"};
inline constexpr util::Message<0> kMissingForActions{"Missing action block in for()"};
inline constexpr util::Message<0> kMissingModeValue{"Missing mode value"};

// Action builder.
inline constexpr util::Message<0> kEmptyActionStmt{"Empty action statement"};
inline constexpr util::Message<0> kMissingLetName{"Missing variable name in let statement"};
inline constexpr util::Message<0> kMissingLetExpr{"Missing expression in let statement"};
// The nudge messages quote the keyword non_bayesian_nudge verbatim, while the soft update ones use
// the shorter words var and attr. The wording is output and stays as written.
inline constexpr util::Message<0> kMissingNudgeNodeVar{"Missing node variable in non_bayesian_nudge"};
inline constexpr util::Message<0> kMissingNudgeAttr{"Missing attribute in non_bayesian_nudge"};
inline constexpr util::Message<0> kMissingVarianceKind{"Missing variance kind"};
inline constexpr util::Message<0> kMissingNudgeNodeAttr{"Missing node attribute in non_bayesian_nudge"};
inline constexpr util::Message<0> kMissingNudgeExpr{"Missing expression in non_bayesian_nudge"};
inline constexpr util::Message<0> kMissingSoftNodeVar{"Missing node var in soft update"};
inline constexpr util::Message<0> kMissingSoftAttr{"Missing attr in soft update"};
inline constexpr util::Message<0> kMissingSoftNodeAttr{"Missing node attr in soft update"};
inline constexpr util::Message<0> kMissingSoftExpr{"Missing expression in soft update"};
inline constexpr util::Message<0> kMissingDeleteEdgeVar{"Missing edge var in delete"};
// Delete and suppress each have two texts for a missing value: one names the bare keyword, the
// other names it with parentheses.
inline constexpr util::Message<0> kMissingDeleteConfidence{"Missing confidence value in delete"};
inline constexpr util::Message<0> kMissingDeleteConfidenceParen{"Missing confidence value in delete()"};
inline constexpr util::Message<0> kMissingSuppressEdgeVar{"Missing edge var in suppress"};
inline constexpr util::Message<0> kMissingSuppressWeight{"Missing weight value in suppress"};
inline constexpr util::Message<0> kMissingSuppressWeightParen{"Missing weight value in suppress()"};

// Single-slot messages: the slot takes the unrecognized item, and the unknown soft update argument
// is shown inside single quotes.
inline constexpr util::Message<1> kUnknownActionStmt{"Unknown action statement: {}"};
inline constexpr util::Message<1> kUnknownSoftArg{"Unknown soft update argument '{}'"};
// The value text after "precision=" / "count=", then why it was refused.
inline constexpr util::Message<2> kInvalidPrecision{"Invalid precision value '{}': {}"};
// Same shape as kInvalidPrecision: the refused value text comes first, then the reason.
inline constexpr util::Message<2> kInvalidCount{"Invalid count value '{}': {}"};

// Expression builder.
inline constexpr util::Message<0> kMissingExistsPattern{"Missing pattern in exists expression"};
inline constexpr util::Message<0> kMissingNotExistsPattern{"Missing pattern in not exists expression"};

inline constexpr util::Message<1> kNumberWarning{"Warning: Failed to parse number '{}', using 0.0\n"};

// Pattern-item builder, one message per position of the six children.
inline constexpr util::Message<0> kMissingPatternPart[6] = {
    "Missing source variable in pattern",      "Missing source label in pattern",
    "Missing edge variable in pattern",        "Missing edge type in pattern",
    "Missing destination variable in pattern", "Missing destination label in pattern",
};

}  // namespace nivorel::parser::msg
