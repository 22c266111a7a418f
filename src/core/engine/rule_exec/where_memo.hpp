// Remembers where-clause answers of a matching phase by the one variable the
// clause reads.
//
// Within a phase the graph, the globals and the (empty) let values are
// fixed, so a where clause is a function of the ids bound to the names it
// mentions. When it mentions at most one of the match's variables, each
// distinct id is evaluated once; a join with millions of matches then
// evaluates its clause once per node instead of once per match. Failures
// are not remembered: the clause is evaluated again and fails again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/engine/rule_exec/match_set.hpp"
#include "core/engine/rule_exec/where_clause.hpp"

namespace nivorel::engine::rule_exec {

class WhereMemo {
 public:
  // `where` may be null (always true). `layout` names the bindings the
  // clause will be asked with, in the same order. `edges_repeat`: whether
  // one edge id can occur in several matches (not so for a single pattern).
  WhereMemo(const ast::ExprAst* where, const MatchLayout& layout, bool edges_repeat);

  // Whether every ask evaluates the clause anew (it reads several of the
  // match's variables, or an edge that no other match repeats).
  bool asks_every_row() const { return where_ != nullptr && key_ == Key::None; }

  errors::ExecResult<bool> holds(WhereEvaluator& evaluator, std::span<const NodeBinding> nodes,
                                 std::span<const EdgeBinding> edges) {
    if (!where_) return true;
    // An id already answered: inline, as most asks of a large join are.
    if (key_ != Key::None) {
      const std::uint32_t id = key_ == Key::Node   ? nodes[slot_].id.value
                               : key_ == Key::Edge ? edges[slot_].id.value
                                                   : 0;
      if (id < answers_.size() && answers_[id] != 0) return answers_[id] == 1;
    }
    return ask(evaluator, nodes, edges);
  }

 private:
  errors::ExecResult<bool> ask(WhereEvaluator& evaluator, std::span<const NodeBinding> nodes,
                               std::span<const EdgeBinding> edges);

  enum class Key : std::uint8_t { None, Constant, Node, Edge };
  static constexpr std::uint32_t kMaxRemembered = std::uint32_t{1} << 26;

  const ast::ExprAst* where_;
  Key key_ = Key::None;
  std::size_t slot_ = 0;
  // Per id: 0 not asked yet, 1 holds, 2 does not.
  std::vector<std::uint8_t> answers_;
};

}  // namespace nivorel::engine::rule_exec
