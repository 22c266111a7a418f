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

#include "core/engine/rule_exec/match/match_set.hpp"
#include "core/engine/rule_exec/where/where_clause.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::rule_exec {

// The names a clause reads, in one walk: bare identifiers (which a global
// of the name hides), those of call arguments and field targets (which
// always name the match's variables), and those under an exists subquery
// (its pattern's variables and what its where clause reads), each in the
// order they stand.
struct ClauseNames {
  std::vector<std::string_view> bare;
  std::vector<std::string_view> in_calls;
  std::vector<std::string_view> in_exists;
};
ClauseNames clause_names(const ast::ExprAst& clause);

class WhereMemo {
 public:
  // What the answers are remembered by: nothing (every ask evaluates the
  // clause anew), one answer for all (the clause reads none of the match's
  // variables), or one per id of the node or edge variable at `slot`.
  struct Key {
    enum class Kind : std::uint8_t { None, Constant, Node, Edge };
    Kind kind = Kind::None;
    std::size_t slot = 0;
  };
  // The key for `where` (not null) asked with bindings named as `layout`
  // names them, in the same order. `edges_repeat`: whether one edge id can
  // occur in several matches (not so for a single pattern); an edge read
  // by no other match is not worth remembering.
  static Key key_for(const ast::ExprAst& where, const MatchLayout& layout, bool edges_repeat);

  // `where` may be null (always true); it is the clause prepared on the
  // evaluator the memo is asked with.
  WhereMemo(const ast::ExprAst* where, Key key) : where_(where), key_(key.kind), slot_(key.slot) {}
  // Test builds count the answers reused once the memo is done with
  // (memo.reused, util/road_counts.hpp).
  ~WhereMemo() { NIVOREL_WORK("memo.reused", reused_); }
  WhereMemo(WhereMemo&&) = delete;
  WhereMemo& operator=(WhereMemo&&) = delete;

  // Whether a clause is asked (else every match holds), and whether its
  // answers are kept by id (else it is asked anew for every match).
  bool asks() const { return where_ != nullptr; }
  bool keeps_answers() const { return key_ != Key::Kind::None; }

  errors::ExecResult<bool> holds(WhereEvaluator& evaluator, std::span<const NodeBinding> nodes,
                                 std::span<const EdgeBinding> edges) {
    if (!where_) return true;
    // An id already answered: inline, as most asks of a large join are.
    if (key_ != Key::Kind::None) {
      const std::uint32_t id = key_ == Key::Kind::Node   ? nodes[slot_].id.value
                               : key_ == Key::Kind::Edge ? edges[slot_].id.value
                                                         : 0;
      if (id < answers_.size() && answers_[id] != 0) {
        if constexpr (util::road_counts::kCounting) ++reused_;
        return answers_[id] == 1;
      }
    }
    return ask(evaluator, nodes, edges);
  }

 private:
  errors::ExecResult<bool> ask(WhereEvaluator& evaluator, std::span<const NodeBinding> nodes,
                               std::span<const EdgeBinding> edges);

  static constexpr std::uint32_t kMaxRemembered = std::uint32_t{1} << 26;

  const ast::ExprAst* where_;
  Key::Kind key_ = Key::Kind::None;
  std::size_t slot_ = 0;
  // Per id: 0 not asked yet, 1 holds, 2 does not.
  std::vector<std::uint8_t> answers_;
  std::uint64_t reused_ = 0;  // answers given again, counted in test builds
};

}  // namespace nivorel::engine::rule_exec
