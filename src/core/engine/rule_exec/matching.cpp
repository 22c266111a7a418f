#include "core/engine/rule_exec/matching.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/arena_allocator/arena.hpp"
#include "core/engine/rule_exec/candidates.hpp"
#include "core/engine/rule_exec/join.hpp"
#include "core/engine/rule_exec/match_bindings.hpp"
#include "core/engine/rule_exec/messages.hpp"
#include "core/engine/rule_exec/where_clause.hpp"
#include "core/engine/rule_exec/where_memo.hpp"
#include "core/engine/rule_exec/where_rows.hpp"
#include "core/engine/query_plan/query_plan.hpp"
#include "core/engine/run_limits/building.hpp"
#include "core/engine/run_limits/match_budget.hpp"
#include "core/engine/run_limits/run_limits.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using errors::ExecError;
using errors::ExecResult;

const ast::ExprAst* where_of(const ast::RuleDef& rule) {
  return rule.where_expr ? &*rule.where_expr : nullptr;
}

// Nodes of the pattern's label, in the base's stored order.
ExecResult<MatchSet> match_nodes(const graph::BeliefGraph& g, const ast::RuleDef& rule,
                                 WhereEvaluator& where) {
  const ast::PatternItem& p = rule.patterns[0];
  MatchLayout layout;
  layout.node_names.push_back(p.src.var);
  if (p.dst.var != p.src.var) layout.node_names.push_back(p.dst.var);
  MatchSet out(layout);
  WhereMemo memo(where_of(rule), layout, false);
  where.prepare(where_of(rule), layout);

  MatchBindings b;
  for (std::string_view name : layout.node_names) b.node_bindings.set(name, graph::NodeId());
  const graph::BeliefGraphInner& base = g.base();
  run_limits::Poller poll;
  for (std::size_t i = 0; i < base.node_count(); ++i) {
    NIVOREL_TRY(poll());
    graph::NodeView n = base.node_at(i);
    if (n.label() != p.src.label) continue;
    for (std::size_t s = 0; s < b.node_bindings.size(); ++s) b.node_bindings[s].id = n.id();
    NIVOREL_ASSIGN_OR_RETURN(bool keep, memo.holds(where, b.node_bindings, b.edge_bindings));
    if (!keep) continue;
    graph::NodeId ids[2] = {n.id(), n.id()};
    out.push({ids, layout.node_names.size()}, {});
  }
  return out;
}

// The candidates of one edge pattern, in edge id order.
ExecResult<MatchSet> match_edges(const graph::BeliefGraph& g, const ast::RuleDef& rule,
                                 WhereEvaluator& where) {
  const ast::PatternItem& p = rule.patterns[0];
  NIVOREL_ASSIGN_OR_RETURN(std::vector<CandidateList> lists,
                           find_pattern_candidates(g, {&p, 1}, NodeLabelTable(g)));
  const CandidateList& cands = lists[0];

  MatchLayout layout;
  layout.node_names.push_back(p.src.var);
  const bool two_nodes = p.dst.var != p.src.var;
  if (two_nodes) layout.node_names.push_back(p.dst.var);
  layout.edge_names.push_back(p.edge.var);
  MatchSet out(layout);
  WhereMemo memo(where_of(rule), layout, false);
  where.prepare(where_of(rule), layout);

  run_limits::Poller poll;
  if (memo.asks_every_row() && where.batches(where_of(rule))) {
    // The clause evaluated for a batch of candidates at a time; the rows
    // are then polled and kept in order, as below.
    WhereRows rows(layout);
    for (std::size_t start = 0; start < cands.size(); start += WhereRows::kRows) {
      const std::size_t end = std::min(cands.size(), start + WhereRows::kRows);
      for (std::size_t i = start; i < end; ++i) {
        const EdgeMatchCandidate& c = cands[i];
        const graph::NodeId ids[2] = {two_nodes ? c.src : c.dst, c.dst};
        rows.add({ids, layout.node_names.size()}, {&c.edge, 1});
      }
      const bool answered = rows.evaluate(where);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        NIVOREL_TRY(poll());
        bool keep = false;
        if (answered) {
          keep = rows.answer(r);
        } else {
          NIVOREL_ASSIGN_OR_RETURN(keep, rows.ask(r, memo, where));
        }
        if (keep) out.push(rows.nodes(r), rows.edges(r));
      }
      rows.clear();
    }
    return out;
  }

  MatchBindings b;
  for (std::string_view name : layout.node_names) b.node_bindings.set(name, graph::NodeId());
  b.edge_bindings.set(p.edge.var, graph::EdgeId());
  for (const EdgeMatchCandidate& c : cands) {
    NIVOREL_TRY(poll());
    // With one variable for both ends the destination's binding is what stays.
    b.node_bindings[0].id = two_nodes ? c.src : c.dst;
    if (two_nodes) b.node_bindings[1].id = c.dst;
    b.edge_bindings[0].id = c.edge;
    NIVOREL_ASSIGN_OR_RETURN(bool keep, memo.holds(where, b.node_bindings, b.edge_bindings));
    if (!keep) continue;
    graph::NodeId ids[2] = {b.node_bindings[0].id, c.dst};
    out.push({ids, layout.node_names.size()}, {&c.edge, 1});
  }
  return out;
}

// Several patterns: candidates, plan, join, order by edge key. Every pass
// plans afresh from the graph it is given.
ExecResult<MatchSet> match_join(const graph::BeliefGraph& g, const ast::RuleDef& rule,
                                WhereEvaluator& where) {
  const NodeLabelTable labels(g);
  CandidateWalk walk(g, rule.patterns, labels);
  const query_plan::QueryPlan plan =
      query_plan::QueryPlan::from_counts(walk.plan_counts(rule.patterns, labels));
  std::vector<ast::PatternItem> ordered;
  ordered.reserve(plan.order.size());
  std::vector<CandidateList> cands;
  cands.reserve(plan.order.size());
  // A missing endpoint fails as the first pattern in plan order meets it.
  for (std::size_t i : plan.order) {
    NIVOREL_TRY(walk.check(i));
    ordered.push_back(rule.patterns[i]);
    cands.push_back(walk.take(i));
  }

  // Variables in order of first binding, as the join lays them out. The
  // layout's names view the rule's own patterns, which outlive the matches;
  // `ordered` is a copy that dies with this call.
  MatchLayout layout;
  auto add = [](auto& names, std::string_view name) {
    for (std::string_view n : names) {
      if (n == name) return;
    }
    names.push_back(name);
  };
  for (std::size_t i : plan.order) {
    const ast::PatternItem& p = rule.patterns[i];
    add(layout.node_names, p.src.var);
    add(layout.node_names, p.dst.var);
    add(layout.edge_names, p.edge.var);
  }

  // The where clause is evaluated inside the join: it reads only the input
  // graph, so its value does not depend on when it is asked. Should one
  // fail, the join runs again without it and the clauses are evaluated in
  // action order, so that the error reported is the first match's.
  const ast::ExprAst* where_expr = where_of(rule);
  WhereMemo memo(where_expr, layout, true);
  where.prepare(where_expr, layout);
  // Conjuncts that read one pattern narrow its candidates before the join
  // when no row can fail the clause; the rows are then asked what is left.
  std::optional<WhereEvaluator::Prefilter> narrowed;
  if (where_expr != nullptr) narrowed = where.prefilter(ordered, cands, layout);
  const ast::ExprAst* row_clause = narrowed ? narrowed->residual : where_expr;
  // The lists narrowing leaves as they are join as they are: moved beside
  // the narrowed ones, and moved back should the join run again on all.
  auto swap_unnarrowed = [&] {
    for (std::size_t d = 0; d < cands.size(); ++d) {
      if (narrowed->narrowed[d] == 0) cands[d].swap(narrowed->candidates[d]);
    }
  };
  if (narrowed) swap_unnarrowed();
  const std::vector<CandidateList>& join_cands = narrowed ? narrowed->candidates : cands;
  std::optional<WhereMemo> narrowed_memo;
  if (narrowed) {
    narrowed_memo.emplace(row_clause, layout, true);
    where.prepare(row_clause, layout);
    if (row_clause != nullptr) where.carry(narrowed->carried);
  }
  WhereMemo& row_memo = narrowed ? *narrowed_memo : memo;
  run_limits::MatchBudget budget(rule.name, layout.node_names.size(), layout.edge_names.size());
  // A clause asked anew for every match is evaluated for a batch of
  // matches at a time (join order); the batch's rows are then kept in join
  // order exactly as one by one. A join that stops leaves its last batch
  // unused, as it would have left the matches after the stop.
  const bool batched = row_clause != nullptr && row_memo.asks_every_row() && where.batches(row_clause);
  auto run = [&](bool filter, std::optional<ExecError>& failed) {
    // The first run joins the narrowed candidates; the run after a failure
    // joins them all, as the clause's own order of errors needs.
    const bool first = filter;
    const std::vector<CandidateList>& lists = first ? join_cands : cands;
    filter = filter && row_clause != nullptr;
    MatchSet out(layout);
    arena_allocator::ScopedArena arena;
    util::SmallVector<graph::NodeId, 4> node_ids;
    util::SmallVector<graph::EdgeId, 2> edge_ids;
    std::optional<WhereRows> rows;
    if (filter && batched) rows.emplace(layout);
    // The held rows in order: false when one fails or the budget is spent.
    auto flush = [&] {
      const bool answered = rows->evaluate(where);
      for (std::size_t r = 0; r < rows->size(); ++r) {
        if (!answered) {
          auto keep = rows->ask(r, row_memo, where);
          if (!keep) {
            failed = std::move(keep.error());
            return false;
          }
          if (!*keep) continue;
        } else if (!rows->answer(r)) {
          continue;
        }
        if (!budget.admit(out.size())) return false;
        out.push(rows->nodes(r), rows->edges(r));
      }
      rows->clear();
      return true;
    };
    const bool completed = join_patterns(
        ordered, lists, *arena,
        [&](const arena_allocator::ArenaMatchBindings& b, std::span<const std::uint32_t> at) {
          if (rows) {
            // Rows of the narrowed candidates read the values carried
            // beside them.
            if (first && narrowed) {
              rows->add(b.nodes(), b.edges(), at);
            } else {
              rows->add(b.nodes(), b.edges());
            }
            return !rows->full() || flush();
          }
          if (filter) {
            auto keep = row_memo.holds(where, b.nodes(), b.edges());
            if (!keep) {
              failed = std::move(keep.error());
              return false;
            }
            if (!*keep) return true;
          }
          if (!budget.admit(out.size())) return false;
          node_ids.clear();
          edge_ids.clear();
          for (const NodeBinding& n : b.nodes()) node_ids.push_back(n.id);
          for (const EdgeBinding& e : b.edges()) edge_ids.push_back(e.id);
          out.push(node_ids, edge_ids);
          return true;
        },
        [&](std::span<const std::span<const std::uint32_t>> order) {
          // A level that reads buckets reads its carried values in the
          // buckets' order too.
          if (!first || !narrowed) return;
          for (WhereEvaluator::CarriedRead& read : narrowed->carried) {
            const std::span<const std::uint32_t> from = order[read.pattern];
            if (from.empty()) continue;
            std::vector<double> values(from.size());
            for (std::size_t j = 0; j < from.size(); ++j) values[j] = read.values[from[j]];
            read.values.swap(values);
          }
        });
    if (completed && rows && rows->size() > 0) flush();
    return out;
  };

  std::optional<ExecError> failed;
  MatchSet matches = run(where_expr != nullptr, failed);
  if (failed && narrowed) {
    // Not reached: no row can fail a narrowed clause. Were one to, the
    // whole clause is asked below as without narrowing.
    where.prepare(where_expr, layout);
    swap_unnarrowed();
  }
  NIVOREL_TRY(budget.status());  // too many matches, or stopped: nothing of the join is used
  if (!failed) {
    matches.sort_by_edge_key();
    matches.hold(budget.keep(matches.size()));
    return matches;
  }
  matches = MatchSet();  // the budget's reservation serves the second join
  matches = run(false, failed);
  NIVOREL_TRY(budget.status());
  matches.sort_by_edge_key();
  std::optional<ExecError> first;
  matches.retain([&](std::size_t i) {
    if (first) return false;
    MatchBindings b = matches.bindings(i);
    auto keep = memo.holds(where, b.node_bindings, b.edge_bindings);
    if (!keep) {
      first = std::move(keep.error());
      return false;
    }
    return *keep;
  });
  // The same clauses on the same graph fail again; a clause that does not
  // would mean an impure evaluation, reported as the error first seen.
  return util::fail(first ? std::move(*first) : std::move(*failed));
}

}  // namespace

ExecResult<MatchSet> find_rule_matches(const graph::BeliefGraph& g, const ast::RuleDef& rule,
                                       std::span<const NamedValue> globals) {
  if (rule.patterns.empty()) {
    return errors::fail(errors::Validation, msg::kNoPatterns);
  }
  const run_limits::Building building(msg::kStoringMatches, rule.name);
  WhereEvaluator where(g, globals);
  if (rule.patterns.size() == 1) {
    if (rule.patterns[0].edge.ty == ast::kForNodeType) return match_nodes(g, rule, where);
    return match_edges(g, rule, where);
  }
  return match_join(g, rule, where);
}

}  // namespace nivorel::engine::rule_exec
