/*
 * Works out which single binding a where clause depends on and caches the clause's answer per id
 * of that binding. mentioned_names gathers every name the clause can read, key_for turns those
 * names and the match layout into a key kind and a binding slot, and ask finds the id in that
 * slot, answers from answers_ when it has one and otherwise evaluates the clause and stores the
 * result.
 */
#include "core/engine/rule_exec/where_memo.hpp"

#include <algorithm>

namespace nivorel::engine::rule_exec {
namespace {

using ast::ExprAst;

// Every name the clause could resolve against the bindings: variables,
// field targets, identifier arguments and the variables of exists patterns.
// Walks with an explicit stack.
std::vector<std::string_view> mentioned_names(const ExprAst& root) {
  // Names may repeat here; key_for only checks membership, so duplicates are harmless.
  std::vector<std::string_view> names;
  std::vector<const ExprAst*> todo = {&root};
  while (!todo.empty()) {
    const ExprAst* e = todo.back();
    todo.pop_back();
    switch (e->kind()) {
      case ExprAst::Kind::Number:
      case ExprAst::Kind::Bool:
        break;
      case ExprAst::Kind::Var:
        names.push_back(e->as<ExprAst::Var>().name);
        break;
      case ExprAst::Kind::Field:
        todo.push_back(&*e->as<ExprAst::Field>().target);
        break;
      case ExprAst::Kind::Call:
        for (const ast::CallArg& a : e->as<ExprAst::Call>().args) todo.push_back(&a.expr());
        break;
      case ExprAst::Kind::Unary:
        todo.push_back(&*e->as<ExprAst::Unary>().expr);
        break;
      case ExprAst::Kind::Binary:
        todo.push_back(&*e->as<ExprAst::Binary>().left);
        todo.push_back(&*e->as<ExprAst::Binary>().right);
        break;
      // An exists pattern's variables count as mentioned even though its own where clause is
      // walked separately, so a subquery reusing an outer name ties the clause to that binding.
      case ExprAst::Kind::Exists: {
        const auto& x = e->as<ExprAst::Exists>();
        names.push_back(x.pattern->src.var);
        names.push_back(x.pattern->dst.var);
        names.push_back(x.pattern->edge.var);
        if (x.where_expr) todo.push_back(&**x.where_expr);
        break;
      }
    }
  }
  return names;
}

}  // namespace

WhereMemo::Key WhereMemo::key_for(const ExprAst& where, const MatchLayout& layout, bool edges_repeat) {
  auto names = mentioned_names(where);
  auto mentioned = [&](std::string_view n) {
    return std::find(names.begin(), names.end(), n) != names.end();
  };
  Key key;
  std::size_t count = 0;
  // The key ends as the last mentioned binding, which matters only when count is 1: with nodes a,
  // b and edge e, a clause naming b alone gives {Node, 1}, while one naming a and e gives count 2.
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
  // An edge that no other match repeats is asked once per id, so caching it would only cost
  // memory.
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
  // Ids at or above 1 << 26 are evaluated every time, which caps answers_ at 64 MiB.
  if (id >= kMaxRemembered) return evaluator.holds(nodes, edges);
  // Growth at least doubles: with 100 entries, id 150 grows the table to 200, and id 500 then
  // grows it to 501.
  if (id >= answers_.size()) answers_.resize(std::max<std::size_t>(id + 1, answers_.size() * 2), 0);
  if (answers_[id] != 0) return answers_[id] == 1;
  // A failure returns before anything is stored, so that id stays 0 and is evaluated again next
  // time.
  NIVOREL_ASSIGN_OR_RETURN(bool keep, evaluator.holds(nodes, edges));
  answers_[id] = keep ? 1 : 2;
  return keep;
}

}  // namespace nivorel::engine::rule_exec
