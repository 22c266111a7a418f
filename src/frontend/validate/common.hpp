// Shared pieces of the validation checks: the result type, the diagnostic
// constructor, name sets and the split form of call arguments.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "frontend/ast/expr.hpp"
#include "frontend/errors/frontend_error.hpp"
#include "util/result.hpp"

namespace nivorel::validate {

// Success, or the first failure found.
using CheckResult = util::Result<void, errors::FrontendError>;

// A diagnostic carrying `message`, a copy of `context` and `span`.
errors::FrontendError validation_error(std::string message, const errors::ValidationContext& context,
                                       std::optional<errors::SourceRange> span);
errors::FrontendError validation_error(std::string_view message, const errors::ValidationContext& context,
                                       std::optional<errors::SourceRange> span);
inline errors::FrontendError validation_error(const char* message, const errors::ValidationContext& context,
                                              std::optional<errors::SourceRange> span) {
  return validation_error(std::string_view(message), context, span);
}

// Hash of texts that also accepts string_views, for lookups without copies.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Membership-only set of names; never iterated, so its order is unobservable.
using NameSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

inline bool contains(const NameSet& set, std::string_view name) { return set.find(name) != set.end(); }

// The arguments of one call, split: positional expressions in source order,
// and named ones by name, a later argument of a name replacing an earlier one.
struct ArgNames {
  std::vector<const ast::ExprAst*> positional;
  std::unordered_map<std::string_view, const ast::CallArg::Named*, TextHash, std::equal_to<>> named;

  // The value of the named argument `name`, or nullptr.
  const ast::ExprAst* get(std::string_view name) const;

  // The named arguments that `get` can return, in source order. Used
  // wherever named values are checked one after another, so the reported
  // failure is always the first in the source.
  std::vector<const ast::CallArg::Named*> named_in_source_order(const std::vector<ast::CallArg>& args) const;
};

ArgNames split_args(const std::vector<ast::CallArg>& args);

}  // namespace nivorel::validate
