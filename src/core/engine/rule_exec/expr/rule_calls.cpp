#include "core/engine/rule_exec/expr/rule_calls.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <optional>

#include "core/engine/expr_eval/messages.hpp"
#include "core/engine/expr_utils/normal.hpp"
#include "core/engine/graph/messages.hpp"
#include "core/engine/rule_exec/expr/rule_query_cache.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::rule_exec {
namespace {

namespace msg = expr_eval::msg;
using ast::BinaryOp;
using builtins::BuiltinId;
using errors::ExecResult;
using Side = RuleCall::Side;

bool is_valid_rho(double rho) { return std::isfinite(rho) && std::fabs(rho) <= 1.0; }

// Readers divide by the precision, floored at 1e-6 (NaN counts as the
// floor): std::fmax(precision, 1e-6), written as the comparison so that it
// is not a call (NaN compares false and takes the floor; the floor is
// positive, so no zero's sign matters).
double variance_of(double precision) { return 1.0 / (precision >= 1e-6 ? precision : 1e-6); }

[[gnu::cold, gnu::noinline]] ExecResult<double> fail_at(const RuleCallEnv& env, std::uint32_t error) {
  return util::fail(env.errors[error]);
}

// A node attribute's mean and precision, from its column when the column
// holds them, else from the graph (absent: Internal "missing attr '{}'").
struct Belief {
  double mean;
  double precision;
};
ExecResult<Belief> belief(const RuleCallEnv& env, graph::NodeId node, std::uint32_t attr) {
  if (!env.columns.empty()) {
    const AttrColumn& c = env.columns[attr];
    if (c.has_precision() && c.state(node) == AttrColumn::State::Present) return Belief{c.mean(node), c.precision(node)};
  }
  std::optional<graph::GaussianPosterior> post = env.graph.get_node_attr_with_deltas(node, env.attrs[attr].name);
  if (!post) return errors::fail(errors::Internal, graph::msg::kMissingAttr, env.attrs[attr].name);
  return Belief{post->mean, post->precision};
}

double moment(const RuleCall& c, const Belief& b) { return belief_moment(c, b.mean, b.precision); }

// The probability of the edge bound as `edge`: from the column when it
// holds it, else the graph's.
ExecResult<double> edge_probability(graph::EdgeId edge, const RuleCallEnv& env) {
  if (env.probs != nullptr) {
    if (const std::optional<double> p = env.probs->find(edge)) return *p;
  }
  return env.graph.prob_mean(edge);
}

// A p credible() accepts: finite, in [0, 1].
bool is_credible_p(double p) { return std::isfinite(p) && p >= 0.0 && p <= 1.0; }

// One side of a comparison: its mean and variance.
struct Gaussian {
  double mean = 0.0;
  double variance = 0.0;
};
ExecResult<Gaussian> read_side(const Side& s, graph::NodeId node, const RuleCallEnv& env) {
  if (s.kind == Side::Kind::Number) return Gaussian{s.value, 0.0};
  if (s.kind == Side::Kind::Bad) return util::fail(env.errors[s.error]);
  NIVOREL_ASSIGN_OR_RETURN(Belief b, belief(env, node, s.attr));
  return Gaussian{b.mean, variance_of(b.precision)};
}

// P(x op y) for Gaussian sides; without `rho`, the stored correlation when
// both sides are attributes of one node, else 0.
ExecResult<double> comparison(const RuleCall& c, const CallIds& ids, std::optional<double> rho,
                              std::string_view fname, const RuleCallEnv& env) {
  NIVOREL_ASSIGN_OR_RETURN(Gaussian a, read_side(c.x, ids.x, env));
  NIVOREL_ASSIGN_OR_RETURN(Gaussian b, read_side(c.y, ids.y, env));
  double r = 0.0;
  if (rho) {
    r = *rho;
  } else if (c.x.kind == Side::Kind::Attr && c.y.kind == Side::Kind::Attr && ids.x == ids.y) {
    NIVOREL_ASSIGN_OR_RETURN(r, env.graph.attr_correlation(ids.x, env.attrs[c.x.attr].name, env.attrs[c.y.attr].name));
  }
  double var = (a.variance + b.variance) -
               2.0 * r * std::sqrt(std::fmax(a.variance, 0.0) * std::fmax(b.variance, 0.0));
  if (!std::isfinite(var) || var < -1e-12) {
    return errors::fail(errors::Validation, msg::kImpliedVariance, fname);
  }
  double d = a.mean - b.mean;
  bool greater = c.op == BinaryOp::Gt || c.op == BinaryOp::Ge;
  if (var <= 1e-18) {
    // Degenerate: the sign of the difference decides; equal means give 0.
    if (greater) return d > 0.0 ? 1.0 : 0.0;
    return d < 0.0 ? 1.0 : 0.0;
  }
  double p_greater = expr_utils::norm_cdf(d / std::sqrt(var));
  return greater ? p_greater : 1.0 - p_greater;
}

// The probability of an edge event or a comparison.
ExecResult<double> event(const RuleCall& c, const CallIds& ids, std::optional<double> rho, std::string_view fname,
                         const RuleCallEnv& env) {
  if (c.error != RuleCall::kNone) return fail_at(env, c.error);
  if (!c.comparison) return edge_probability(ids.edge, env);
  return comparison(c, ids, rho, fname, env);
}

std::optional<double> arg(std::span<const double> args, std::uint32_t at) {
  if (at == RuleCall::kNone) return std::nullopt;
  return args[at];
}

}  // namespace

// variance, stddev, effective_n, quantile, ci_lo or ci_hi of a belief.
double belief_moment(const RuleCall& c, double mean, double precision) {
  if (c.id == BuiltinId::EffectiveN) return precision;  // the stored precision
  const double variance = variance_of(precision);
  if (c.id == BuiltinId::Variance) return variance;
  const double s = std::sqrt(variance);
  if (c.id == BuiltinId::Stddev) return s;
  if (c.id == BuiltinId::Quantile) return expr_utils::normal_at_z(mean, s, c.z);
  // p is the central coverage: 0.95 gives z ~= 1.96.
  return expr_utils::normal_bound_at_z(mean, s, c.z, c.id == BuiltinId::CiHi);
}

ExecResult<double> eval_rule_call(const RuleCall& c, const CallIds& ids, std::span<const double> args,
                                  const RuleCallEnv& env) {
  const graph::BeliefGraph& g = env.graph;
  switch (c.id) {
    case BuiltinId::E:
      if (!env.columns.empty()) {
        const AttrColumn& column = env.columns[c.x.attr];
        if (column.state(ids.x) == AttrColumn::State::Present) return column.mean(ids.x);
      }
      return g.expectation(ids.x, env.attrs[c.x.attr]);
    case BuiltinId::Variance:
    case BuiltinId::Stddev:
    case BuiltinId::EffectiveN:
    case BuiltinId::Quantile:
    case BuiltinId::CiLo:
    case BuiltinId::CiHi: {
      NIVOREL_ASSIGN_OR_RETURN(Belief b, belief(env, ids.x, c.x.attr));
      return moment(c, b);
    }
    case BuiltinId::Cov:
    case BuiltinId::Corr:
      // Attributes of different nodes are independent; nothing is read.
      if (ids.x != ids.y) return 0.0;
      if (c.id == BuiltinId::Cov) return g.attr_covariance(ids.x, env.attrs[c.x.attr].name, env.attrs[c.y.attr].name);
      return g.attr_correlation(ids.x, env.attrs[c.x.attr].name, env.attrs[c.y.attr].name);
    case BuiltinId::Prob:
      // The two sides of a comparison are independent here.
      return event(c, ids, 0.0, "prob", env);
    case BuiltinId::ProbCorrelated: {
      const std::optional<double> rho = arg(args, c.rho_arg);
      if (rho && !is_valid_rho(*rho)) return errors::fail(errors::Validation, msg::kProbCorrRho);
      return event(c, ids, rho, "prob_correlated", env);
    }
    case BuiltinId::Credible: {
      const double p = arg(args, c.p_arg).value_or(0.95);
      const std::optional<double> rho = arg(args, c.rho_arg);
      if (!is_credible_p(p)) return errors::fail(errors::Validation, msg::kCredibleP);
      if (rho && !is_valid_rho(*rho)) return errors::fail(errors::Validation, msg::kCredibleRho);
      // Without rho the sides are independent; stored correlations are not used.
      NIVOREL_ASSIGN_OR_RETURN(double probability, event(c, ids, rho.value_or(0.0), "credible", env));
      // A NaN probability is not credible.
      return probability >= p ? 1.0 : 0.0;
    }
    case BuiltinId::Weight:
      return g.edge_weight_expectation(ids.edge);
    case BuiltinId::Degree: {
      const double min_prob = arg(args, c.num_arg).value_or(0.0);
      if (env.cache == nullptr) return static_cast<double>(g.degree_outgoing(ids.x, min_prob));
      NIVOREL_ASSIGN_OR_RETURN(const std::size_t d, env.cache->degree_outgoing(g, ids.x, min_prob));
      return static_cast<double>(d);
    }
    case BuiltinId::Entropy: {
      if (env.cache != nullptr) return env.cache->entropy(g, ids.x, c.edge_type);
      const graph::CompetingEdgeGroup* group = g.get_competing_group(ids.x, c.edge_type);
      return group != nullptr ? group->posterior.entropy() : 0.0;
    }
    case BuiltinId::Winner: {
      const double epsilon = arg(args, c.num_arg).value_or(0.01);
      std::optional<graph::NodeId> w = env.cache != nullptr ? env.cache->winner(g, ids.x, c.edge_type, epsilon)
                                                            : g.winner(ids.x, c.edge_type, epsilon);
      // The winning destination's id as a number; no winner gives -1.
      return w ? static_cast<double>(w->value) : -1.0;
    }
    case BuiltinId::CountNodes:
    case BuiltinId::SumNodes:
    case BuiltinId::FoldNodes:
    case BuiltinId::AvgDegree:
      break;  // never resolved as rule calls
  }
  return 0.0;
}

namespace {

// Row r's arguments, as eval_rule_call takes them.
struct RowArgs {
  std::span<const double* const> args;
  std::array<double, expr_eval::ResolvedExpr::kPlainArgs> values{};
  std::span<const double> at(std::size_t r) {
    for (std::size_t k = 0; k < args.size(); ++k) values[k] = args[k][r];
    return {values.data(), args.size()};
  }
};

// The general road, and what the others ask for a row they do not answer.
bool general_row(const RuleCall& c, const CallIds& ids, std::span<const double> args, const RuleCallEnv& env,
                 double& out) {
  ExecResult<double> v = eval_rule_call(c, ids, args, env);
  if (!v) return false;
  out = *v;
  return true;
}

}  // namespace

bool eval_rule_call_batch(const RuleCall& c, std::span<const CallIds> ids, std::span<const double* const> args,
                          const RuleCallEnv& env, double* out) {
  const std::size_t rows = ids.size();
  RowArgs row_args{args};
  if (c.id == BuiltinId::Degree && env.cache != nullptr) {
    NIVOREL_ROAD("call-rows.degree");
    std::optional<std::span<const std::uint32_t>> counts;
    double counted_min_prob = 0.0;
    for (std::size_t r = 0; r < rows; ++r) {
      const double min_prob = c.num_arg == RuleCall::kNone ? 0.0 : args[c.num_arg][r];
      if (counts && std::bit_cast<std::uint64_t>(min_prob) == std::bit_cast<std::uint64_t>(counted_min_prob)) {
        const std::uint32_t x = ids[r].x.value;
        out[r] = x < counts->size() ? static_cast<double>((*counts)[x]) : 0.0;
        continue;
      }
      ExecResult<std::size_t> d = env.cache->degree_outgoing(env.graph, ids[r].x, min_prob);
      if (!d) return false;
      out[r] = static_cast<double>(*d);
      counts = env.cache->counted(env.graph, min_prob);
      counted_min_prob = min_prob;
    }
    return true;
  }
  if (is_moment(c.id) && !env.columns.empty() && env.columns[c.x.attr].has_precision()) {
    NIVOREL_ROAD("call-rows.moment");
    const AttrColumn& column = env.columns[c.x.attr];
    for (std::size_t r = 0; r < rows; ++r) {
      const graph::NodeId x = ids[r].x;
      if (column.state(x) == AttrColumn::State::Present) {
        out[r] = moment(c, Belief{column.mean(x), column.precision(x)});
      } else if (!general_row(c, ids[r], row_args.at(r), env, out[r])) {
        return false;
      }
    }
    return true;
  }
  if (c.id == BuiltinId::Credible && !c.comparison && c.error == RuleCall::kNone && env.probs != nullptr) {
    NIVOREL_ROAD("call-rows.credible");
    // The probabilities first, from the column while it answers.
    for (std::size_t r = 0; r < rows;) {
      r += env.probs->fill(rows - r, [&](std::size_t i) { return ids[r + i].edge; }, out + r);
      if (r == rows) break;
      ExecResult<double> probability = edge_probability(ids[r].edge, env);
      // The row fails on the general road, after its p and rho: with the
      // batch given up, it is asked there.
      if (!probability) return false;
      out[r++] = *probability;
    }
    for (std::size_t r = 0; r < rows; ++r) {
      const double p = c.p_arg == RuleCall::kNone ? 0.95 : args[c.p_arg][r];
      const bool rho_ok = c.rho_arg == RuleCall::kNone || is_valid_rho(args[c.rho_arg][r]);
      // A row that fails fails on the general road, with its error.
      if (!is_credible_p(p) || !rho_ok) return false;
      // A NaN probability is not credible.
      out[r] = out[r] >= p ? 1.0 : 0.0;
    }
    return true;
  }
  NIVOREL_ROAD("call-rows.general");
  for (std::size_t r = 0; r < rows; ++r) {
    if (!general_row(c, ids[r], row_args.at(r), env, out[r])) return false;
  }
  return true;
}

}  // namespace nivorel::engine::rule_exec
