// How the roads of the matching ask their rows the clause: through the
// memo (one at a time) or in batches (WhereRows), shared by the road files.
#pragma once

#include <cstddef>

#include "core/engine/errors.hpp"
#include "core/engine/rule_exec/where/where_clause.hpp"
#include "core/engine/rule_exec/where/where_memo.hpp"
#include "core/engine/rule_exec/where/where_rows.hpp"
#include "frontend/ast/expr.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::rule_exec {

// The rows held in `rows` asked their clause (prepared on `where`, which
// batches), in order: evaluated as one batch, and when the batch gives up
// each row asked alone as `memo` asks it, which gives the exact values and
// the first error (rows held as `positions` get their ids first).
// `before()` runs before each row is decided (a poll: its error ends the
// rows), `take(r, holds)` after, false from it stopping the rows. Fails
// with the first error; false when take stopped; the rows are cleared once
// all are taken.
template <class Before, class Take>
errors::ExecResult<bool> ask_rows(WhereRows& rows, WhereMemo& memo, WhereEvaluator& where, bool positions,
                                  Before before, Take take) {
  const bool answered = rows.evaluate(where);
  if (!answered) NIVOREL_ROAD("where.batch-gave-up");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    NIVOREL_TRY(before());
    bool holds = false;
    if (answered) {
      holds = rows.answer(r);
    } else {
      if (positions) rows.rebuild(r);
      NIVOREL_ASSIGN_OR_RETURN(holds, rows.ask(r, memo, where));
    }
    if (!take(r, holds)) return false;
  }
  rows.clear();
  return true;
}

// The memo a loop asks each match through: `clause` with `key`, unless a
// test closed the memo road (every match is then asked anew).
inline WhereMemo memo_for(const ast::ExprAst* clause, WhereMemo::Key key) {
  if (!NIVOREL_ROAD_OPEN("where.memo")) key = {};
  return WhereMemo(clause, key);
}

// The road of a loop that asks each match through `memo`, as the memo
// takes it: no clause, answers kept by id, or the clause asked anew.
inline void note_memo_road(const WhereMemo& memo) {
  if (!memo.asks()) {
    NIVOREL_ROAD("where.none");
  } else if (memo.keeps_answers()) {
    NIVOREL_ROAD("where.memo");
  } else {
    NIVOREL_ROAD("where.per-row");
  }
}

}  // namespace nivorel::engine::rule_exec
