/*
 * Each evaluator request builds a key and looks up its entry in the borrowed state, creating the
 * entry on the first request. It then hands `cached_request` three callbacks: lower, run and
 * interpret. The entry's hit count, program and failure flag persist across requests within the
 * state's lifetime. Keys hash by mixing their field hashes with `combine`. Metric keys carry a
 * text fingerprint built by a recursive walk of the expression.
 */
#include "core/engine/flow_exec/lowered_evaluator.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <string_view>

#include "frontend/ast/debug_print.hpp"

namespace nivorel::engine::flow_exec {

namespace {

// Mixes `h` into `seed`; the shifted copies of `seed` make the result depend on order, so hashing
// (flow, metric) differs from hashing (metric, flow).
std::size_t combine(std::size_t seed, std::size_t h) noexcept {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Length-prefixed so adjacent texts cannot run together: "ab" then "c" gives "2:ab1:c", while "a"
// then "bc" gives "1:a2:bc".
void append_text(std::string& out, std::string_view text) {
  out += std::to_string(text.size());
  out += ':';
  out += text;
}

void append_fingerprint(std::string& out, const expr::ExprIR& e) {
  switch (e.kind()) {
    case expr::ExprIRKind::Number: {
      static constexpr char kHex[] = "0123456789abcdef";
      // The raw bits are written as 16 hex digits, high nibble first: 0.0 gives
      // "n0000000000000000" and -0.0 gives "n8000000000000000".
      auto bits = std::bit_cast<std::uint64_t>(e.as<expr::ExprIR::Number>().value);
      out += 'n';
      for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(bits >> shift) & 0xF];
      return;
    }
    case expr::ExprIRKind::Bool:
      out += e.as<expr::ExprIR::Bool>().value ? 't' : 'f';
      return;
    case expr::ExprIRKind::Var:
      out += 'v';
      append_text(out, e.as<expr::ExprIR::Var>().name);
      return;
    case expr::ExprIRKind::Field: {
      const auto& f = e.as<expr::ExprIR::Field>();
      out += 'F';
      append_text(out, f.field);
      append_fingerprint(out, *f.target);
      return;
    }
    case expr::ExprIRKind::Call: {
      const auto& c = e.as<expr::ExprIR::Call>();
      out += 'c';
      append_text(out, c.name);
      // The argument count follows the name, so calls with different arity never share a prefix.
      out += std::to_string(c.args.size());
      for (const expr::CallArgIR& arg : c.args) {
        if (const std::string* name = arg.name()) {
          out += 'k';
          append_text(out, *name);
        } else {
          out += 'p';
        }
        append_fingerprint(out, arg.expr());
      }
      return;
    }
    case expr::ExprIRKind::Unary: {
      const auto& u = e.as<expr::ExprIR::Unary>();
      out += 'u';
      // The operator's enum value becomes one character offset from '0'; binary operators use an
      // offset from 'A'.
      out += static_cast<char>('0' + static_cast<int>(u.op));
      append_fingerprint(out, *u.expr);
      return;
    }
    case expr::ExprIRKind::Binary: {
      const auto& b = e.as<expr::ExprIR::Binary>();
      out += 'b';
      out += static_cast<char>('A' + static_cast<int>(b.op));
      append_fingerprint(out, *b.left);
      append_fingerprint(out, *b.right);
      return;
    }
    case expr::ExprIRKind::Exists: {
      const auto& x = e.as<expr::ExprIR::Exists>();
      out += x.negated ? 'X' : 'x';
      // The pattern is fingerprinted through its debug text, length-prefixed like a name.
      append_text(out, ast::debug_string(*x.pattern));
      // An absent where clause is marked with '-', so an exists with and without a where clause
      // never match.
      if (x.where_expr) {
        out += 'w';
        append_fingerprint(out, **x.where_expr);
      } else {
        out += '-';
      }
      return;
    }
  }
}

// One request of a key: count the hit, lower at the threshold, run the
// program when there is one, and interpret otherwise or when the run fails.
template <class Program, class Lower, class Run, class Interpret>
errors::ExecResult<double> cached_request(LoweredEntry<Program>& entry, std::uint64_t threshold, Lower lower,
                                          Run run, Interpret interpret) {
  // The hit is counted before the check: with threshold 8, requests one to seven interpret and the
  // eighth lowers. A threshold of 0 is treated as 1, so the first request lowers.
  ++entry.hits;
  if (!entry.program && !entry.failed && entry.hits >= std::max<std::uint64_t>(threshold, 1)) {
    entry.program = lower();
    // Setting `failed` stops lowering from being retried on every later request of this key.
    if (!entry.program) entry.failed = true;
  }
  if (entry.program) {
    // A run that yields nothing falls through to the interpreter for this request only; the
    // program is kept and tried again next time.
    if (std::optional<double> value = run(*entry.program)) return *value;
  }
  return interpret();
}

}  // namespace

std::size_t MetricExprKeyHash::operator()(const MetricExprKey& k) const noexcept {
  std::hash<std::string_view> h;
  return combine(combine(h(k.flow), h(k.metric)), h(k.expression));
}

std::size_t PruneExprKeyHash::operator()(const PruneExprKey& k) const noexcept {
  std::hash<std::string_view> h;
  // The position is hashed as a number; the predicate itself takes no part in the key.
  return combine(combine(h(k.flow), h(k.graph)), std::hash<std::uint64_t>{}(k.position));
}

std::string expr_fingerprint(const expr::ExprIR& e) {
  std::string out;
  append_fingerprint(out, e);
  return out;
}

errors::ExecResult<double> LoweredExprEvaluator::eval_metric_expr(std::string_view flow_name,
                                                                  std::string_view metric_name,
                                                                  const expr::ExprIR& expression,
                                                                  const graph::BeliefGraph& graph,
                                                                  const metrics::MetricRegistry& registry,
                                                                  const metrics::MetricVariables& variables) {
  // The fingerprint walk runs on every request, including those after lowering, since the key must
  // be built before the lookup.
  MetricExprKey key{std::string(flow_name), std::string(metric_name), expr_fingerprint(expression)};
  return cached_request(
      state_.metric_cache[std::move(key)], metric_threshold_, [&] { return lower_metric_expr(expression); },
      [&](const LoweredMetricProgram& p) { return run_lowered(p, variables); },
      [&] { return interpret_metric_expr(expression, graph, registry, variables); });
}

errors::ExecResult<double> LoweredExprEvaluator::eval_prune_predicate(std::string_view flow_name,
                                                                      std::string_view graph_name,
                                                                      std::uint64_t position,
                                                                      const expr::ExprIR& predicate,
                                                                      const graph::BeliefGraph& graph,
                                                                      graph::EdgeId edge) {
  PruneExprKey key{std::string(flow_name), std::string(graph_name), position};
  // Every request with the same flow, graph and position shares one entry and one lowered program,
  // whatever predicate is passed.
  return cached_request(
      state_.prune_cache[std::move(key)], prune_threshold_, [&] { return lower_prune_predicate(predicate); },
      [&](const LoweredPruneProgram& p) { return run_lowered(p, graph, edge); },
      [&] { return interpret_prune_predicate(predicate, graph, edge); });
}

}  // namespace nivorel::engine::flow_exec
