/*
 * Gathers the variable names a where clause mentions, filed by context, and remembers a clause's
 * answer by the single node or edge it can depend on. clause_names walks the expression; key_for
 * uses it to pick the memo key, Constant when no layout variable is named and None when more than
 * one is; ask then caches each id's answer as 1 (holds) or 2 (fails), with 0 meaning not yet
 * asked.
 */
#include "core/engine/rule_exec/where/where_memo.hpp"

#include <algorithm>

namespace nivorel::engine::rule_exec {
using ast::ExprAst;

// Walks the clause with an explicit stack. A name under an exists is filed in in_exists, otherwise
// under a call or field in in_calls, otherwise in bare; in_exists takes precedence over in_calls.
ClauseNames clause_names(const ExprAst& root) {
  ClauseNames out;
  struct Todo {
    const ExprAst* e;
    bool in_call;    // under a call's argument or a field's target
    bool in_exists;  // under an exists subquery
  };
  std::vector<Todo> todo = {{&root, false, false}};
  while (!todo.empty()) {
    const auto [e, in_call, in_exists] = todo.back();
    todo.pop_back();
    switch (e->kind()) {
      case ExprAst::Kind::Number:
      case ExprAst::Kind::Bool:
        break;
      case ExprAst::Kind::Var: {
        const std::string_view name = e->as<ExprAst::Var>().name;
        (in_exists ? out.in_exists : in_call ? out.in_calls : out.bare).push_back(name);
        break;
      }
      case ExprAst::Kind::Field:
        // A field's target counts as being inside a call.
        todo.push_back({&*e->as<ExprAst::Field>().target, true, in_exists});
        break;
      case ExprAst::Kind::Call:
        for (const ast::CallArg& a : e->as<ExprAst::Call>().args) todo.push_back({&a.expr(), true, in_exists});
        break;
      case ExprAst::Kind::Unary:
        todo.push_back({&*e->as<ExprAst::Unary>().expr, in_call, in_exists});
        break;
      case ExprAst::Kind::Binary:
        // Right pushed first: the left operand's names come first.
        todo.push_back({&*e->as<ExprAst::Binary>().right, in_call, in_exists});
        todo.push_back({&*e->as<ExprAst::Binary>().left, in_call, in_exists});
        break;
      case ExprAst::Kind::Exists: {
        const auto& x = e->as<ExprAst::Exists>();
        // The pattern's own variables count as names inside the exists, and its where clause is
        // walked with in_call reset.
        out.in_exists.push_back(x.pattern->src.var);
        out.in_exists.push_back(x.pattern->dst.var);
        out.in_exists.push_back(x.pattern->edge.var);
        if (x.where_expr) todo.push_back({&**x.where_expr, false, true});
        break;
      }
    }
  }
  return out;
}

// Counts the layout variables the clause mentions anywhere and keys on the last one found. For
// layout nodes a, b with only b named, the key is {Node, 1}. An edge key is kept only when edges
// repeat; otherwise it becomes None.
WhereMemo::Key WhereMemo::key_for(const ExprAst& where, const MatchLayout& layout, bool edges_repeat) {
  const ClauseNames names = clause_names(where);
  auto mentioned = [&](std::string_view n) {
    for (const std::vector<std::string_view>* list : {&names.bare, &names.in_calls, &names.in_exists}) {
      if (std::find(list->begin(), list->end(), n) != list->end()) return true;
    }
    return false;
  };
  Key key;
  std::size_t count = 0;
  for (std::size_t i = 0; i < layout.node_names.size(); ++i) {
    if (!mentioned(layout.node_names[i])) continue;
    ++count;
    key = {Key::Kind::Node, i};
  }
  for (std::size_t i = 0; i < layout.edge_names.size(); ++i) {
    if (!mentioned(layout.edge_names[i])) continue;
    ++count;
    key = {Key::Kind::Edge, i};
  }
  if (count == 0) key.kind = Key::Kind::Constant;
  if (count > 1 || (key.kind == Key::Kind::Edge && !edges_repeat)) key.kind = Key::Kind::None;
  return key;
}

errors::ExecResult<bool> WhereMemo::ask(WhereEvaluator& evaluator,
                                        std::span<const NodeBinding> nodes,
                                        std::span<const EdgeBinding> edges) {
  std::uint32_t id = 0;
  switch (key_) {
    case Key::Kind::None:
      return evaluator.holds(nodes, edges);
    case Key::Kind::Constant:
      id = 0;
      break;
    case Key::Kind::Node:
      id = nodes[slot_].id.value;
      break;
    case Key::Kind::Edge:
      id = edges[slot_].id.value;
      break;
  }
  // Ids at or past kMaxRemembered skip the memo and are asked each time.
  if (id >= kMaxRemembered) return evaluator.holds(nodes, edges);
  // Grows to at least double: size 16 with id 17 grows to 32, and size 8 with id 20 grows to 21.
  if (id >= answers_.size()) answers_.resize(std::max<std::size_t>(id + 1, answers_.size() * 2), 0);
  if (answers_[id] != 0) {
    if constexpr (util::road_counts::kCounting) ++reused_;
    return answers_[id] == 1;
  }
  // A failing ask returns here before any answer is stored, so it is asked again next time.
  NIVOREL_ASSIGN_OR_RETURN(bool keep, evaluator.holds(nodes, edges));
  answers_[id] = keep ? 1 : 2;
  return keep;
}

}  // namespace nivorel::engine::rule_exec
