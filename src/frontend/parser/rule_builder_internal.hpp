// Builders used by the rule builder: action statements and action blocks.
#pragma once

#include <vector>

#include "frontend/ast/rule.hpp"
#include "frontend/errors/frontend_error.hpp"
#include "frontend/parser/builders.hpp"

namespace nivorel::parser {

// One action statement: an `action_stmt` pair (its single child is used) or
// directly a let, nudge, soft-update, delete or suppress statement pair.
BuildResult<ast::ActionStmt> build_action_stmt(Pair pair);

// Appends the actions of an `action_block` pair to `actions`, in order; the
// first failure ends the walk.
util::Result<void, errors::FrontendError> collect_actions_from_block(
    Pair pair, std::vector<ast::ActionStmt>& actions);

}  // namespace nivorel::parser
