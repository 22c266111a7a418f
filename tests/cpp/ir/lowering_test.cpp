// Lowering the syntax tree into the intermediate form and raising it back:
// a structural copy that must give back exactly what went in.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

#include "frontend/ast/ast.hpp"
#include "frontend/parser/expr_depth.hpp"
#include "ir/optimize/fold.hpp"
#include "ir/optimize/optimize.hpp"
#include "ir/program/program_ir.hpp"
#include "../common/small_stack.hpp"

namespace nivorel {
namespace {

using ast::BinaryOp;
using ast::CallArg;
using ast::ExprAst;
using ast::UnaryOp;

// Both node slots are labelled Person and the edge KNOWS, so patterns differ only in their
// variable names.
ast::PatternItem pattern(const char* src, const char* edge, const char* dst) {
  return ast::PatternItem{{src, "Person"}, {edge, "KNOWS"}, {dst, "Person"}};
}

// Doubles compared by their bits, so -0.0 and 0.0 differ and two identical NaNs match.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Raising the lowered expression gives the same tree, numbers bit for bit
// (the printed form tells -0.0 from 0.0 and shows NaN).
void expect_round_trip(const ExprAst& e) {
  // Lowering is ExprIR::from and raising is to_ast; the two debug strings must match exactly.
  ExprAst back = expr::ExprIR::from(e).to_ast();
  EXPECT_EQ(ast::debug_string(back), ast::debug_string(e));
}

TEST(ExprLowering, EveryKindRoundTrips) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The cases cover what a copy could lose: the sign of zero, NaN, infinity, the smallest
  // subnormal, an empty call name, a repeated argument name kept in order, and exists with and
  // without a where clause or negation.
  ExprAst cases[] = {
      ExprAst::number(1.5),
      ExprAst::number(-0.0),
      ExprAst::number(nan),
      ExprAst::number(inf),
      ExprAst::number(5e-324),
      ExprAst{},  // the 0.0 the tree builder puts for a sub-expression it failed to build
      ExprAst::boolean(true),
      ExprAst::var("x"),
      ExprAst::field(ExprAst::var("A"), "x"),
      ExprAst::call("", {}),  // a call on something other than a plain identifier
      ExprAst::call("E", {CallArg::positional(ExprAst::field(ExprAst::var("a"), "b"))}),
      ExprAst::call("credible", {CallArg::positional(ExprAst::var("e")), CallArg::named("p", ExprAst::number(0.9)),
                                 CallArg::named("p", ExprAst::number(0.5))}),
      ExprAst::unary(UnaryOp::Neg, ExprAst::number(0.0)),
      ExprAst::unary(UnaryOp::Not, ExprAst::unary(UnaryOp::Not, ExprAst::var("x"))),
      ExprAst::binary(BinaryOp::Or, ExprAst::binary(BinaryOp::Le, ExprAst::var("a"), ExprAst::number(2)),
                      ExprAst::boolean(false)),
      ExprAst::exists(pattern("a", "e", "b"), std::nullopt, false),
      ExprAst::exists(pattern("a", "e", "b"), std::nullopt, true),
      ExprAst::unary(UnaryOp::Not,
                     ExprAst::exists(pattern("x", "f", "y"),
                                     ExprAst::binary(BinaryOp::Gt,
                                                     ExprAst::call("E", {CallArg::positional(
                                                                            ExprAst::field(ExprAst::var("y"), "v"))}),
                                                     ExprAst::number(1)),
                                     false)),
  };
  // EXPECT_EQ inside the helper lets every case run even after one fails.
  for (const ExprAst& e : cases) expect_round_trip(e);
}

TEST(ExprLowering, CopiesNumbersBitForBit) {
  // -0.0 == 0.0 holds for doubles, so only the bits show that the sign survived.
  const double neg_zero = -0.0;
  // Checked after lowering and again after raising, so a loss in either direction is caught.
  expr::ExprIR lowered = expr::ExprIR::from(ExprAst::number(neg_zero));
  EXPECT_EQ(bits(lowered.as<expr::ExprIR::Number>().value), bits(neg_zero));
  ExprAst raised = lowered.to_ast();
  EXPECT_EQ(bits(raised.as<ExprAst::Number>().value), bits(neg_zero));
}

// The front end refuses expressions deeper than this many levels.
constexpr int kFrontEndDepthBound = static_cast<int>(parser::kMaxExprDepth);

// Every level kind in turn: operator, aggregation call, negation, exists,
// field access.
ExprAst mixed_chain(int depth, double leaf = 1) {
  // The leaf counts as level 1 and each pass adds one wrapper, so the tree has depth levels; i % 5
  // cycles call, negation, exists, field, then operator, so depth 6 gives Add(x,
  // field(exists(-(count_nodes(P, where=leaf))))).
  ExprAst e = ExprAst::number(leaf);
  for (int i = 1; i < depth; ++i) {
    switch (i % 5) {
      case 0: e = ExprAst::binary(BinaryOp::Add, ExprAst::var("x"), std::move(e)); break;
      // The subtree goes in as the where argument, so each call level holds its child as an
      // argument value.
      case 1: e = ExprAst::call("count_nodes", {CallArg::positional(ExprAst::var("P")), CallArg::named("where", std::move(e))}); break;
      case 2: e = ExprAst::unary(UnaryOp::Neg, std::move(e)); break;
      // The subtree becomes the exists where clause.
      case 3: e = ExprAst::exists(pattern("a", "e", "b"), std::move(e), false); break;
      default: e = ExprAst::field(std::move(e), "f"); break;
    }
  }
  return e;
}

// raises_to answers "would to_ast() give exactly this tree" without building
// it: true for the tree the expression came from, false for a tree that
// differs in any one place, numbers compared bit for bit.
TEST(ExprLowering, RaisesToOnlyTheTreeItCameFrom) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Varies only the name or the value of the single named argument.
  auto credible = [](const char* name, double p) {
    return ExprAst::call("credible", {CallArg::positional(ExprAst::var("e")), CallArg::named(name, ExprAst::number(p))});
  };
  // Varies the pattern's source variable, the where clause and the negation.
  auto exists_where = [](const char* src, std::optional<ExprAst> where, bool negated) {
    return ExprAst::exists(pattern(src, "e", "b"), std::move(where), negated);
  };
  struct Case {
    const char* what;
    ExprAst lowered_from;
    ExprAst other;
  };
  // Each row pairs a tree with one that differs in a single place; the last pair differs only in
  // the leaf at the bottom of a tree as deep as the front end allows.
  Case cases[] = {
      {"zero sign", ExprAst::number(0.0), ExprAst::number(-0.0)},
      {"last bit", ExprAst::number(1.0), ExprAst::number(std::nextafter(1.0, 2.0))},
      {"number and bool", ExprAst::number(1.0), ExprAst::boolean(true)},
      {"bool value", ExprAst::boolean(true), ExprAst::boolean(false)},
      {"var name", ExprAst::var("x"), ExprAst::var("y")},
      {"field name", ExprAst::field(ExprAst::var("a"), "x"), ExprAst::field(ExprAst::var("a"), "y")},
      {"field target", ExprAst::field(ExprAst::var("a"), "x"), ExprAst::field(ExprAst::var("b"), "x")},
      {"call name", ExprAst::call("f", {}), ExprAst::call("g", {})},
      {"argument count", ExprAst::call("f", {CallArg::positional(ExprAst::number(1))}),
       ExprAst::call("f", {CallArg::positional(ExprAst::number(1)), CallArg::positional(ExprAst::number(1))})},
      {"positional or named", ExprAst::call("f", {CallArg::positional(ExprAst::number(1))}),
       ExprAst::call("f", {CallArg::named("p", ExprAst::number(1))})},
      {"argument name", credible("p", 0.9), credible("q", 0.9)},
      {"leaf argument value", credible("p", 0.9), credible("p", 0.5)},
      {"nested argument",
       ExprAst::call("f", {CallArg::positional(ExprAst::unary(UnaryOp::Neg, ExprAst::var("x")))}),
       ExprAst::call("f", {CallArg::positional(ExprAst::unary(UnaryOp::Not, ExprAst::var("x")))})},
      {"unary operand", ExprAst::unary(UnaryOp::Neg, ExprAst::number(1)), ExprAst::unary(UnaryOp::Neg, ExprAst::number(2))},
      {"binary operator", ExprAst::binary(BinaryOp::Add, ExprAst::var("a"), ExprAst::var("b")),
       ExprAst::binary(BinaryOp::Sub, ExprAst::var("a"), ExprAst::var("b"))},
      {"binary right side", ExprAst::binary(BinaryOp::Add, ExprAst::var("a"), ExprAst::var("b")),
       ExprAst::binary(BinaryOp::Add, ExprAst::var("a"), ExprAst::var("c"))},
      {"exists negation", exists_where("a", std::nullopt, false), exists_where("a", std::nullopt, true)},
      {"exists pattern", exists_where("a", std::nullopt, false), exists_where("z", std::nullopt, false)},
      {"exists where present", exists_where("a", ExprAst::boolean(true), false), exists_where("a", std::nullopt, false)},
      {"exists where value", exists_where("a", ExprAst::var("x"), false), exists_where("a", ExprAst::var("y"), false)},
      {"deepest leaf", mixed_chain(kFrontEndDepthBound), mixed_chain(kFrontEndDepthBound, 2)},
  };
  // Three checks per row: the lowered form matches its own tree, rejects the other, and the
  // other's lowered form rejects the first, so a comparison that fails only one way is caught.
  for (const Case& c : cases) {
    const expr::ExprIR lowered = expr::ExprIR::from(c.lowered_from);
    EXPECT_TRUE(lowered.raises_to(c.lowered_from)) << c.what;
    EXPECT_FALSE(lowered.raises_to(c.other)) << c.what;
    EXPECT_FALSE(expr::ExprIR::from(c.other).raises_to(c.lowered_from)) << c.what;
  }
  // The same bits match even where == does not.
  EXPECT_TRUE(expr::ExprIR::from(ExprAst::number(nan)).raises_to(ExprAst::number(nan)));
  // The deepest tree the front end accepts must also match itself.
  EXPECT_TRUE(expr::ExprIR::from(mixed_chain(kFrontEndDepthBound)).raises_to(mixed_chain(kFrontEndDepthBound)));
}

// Runs every whole-tree operation on the deepest allowed tree, to show none of them needs more
// stack than the small thread gives.
TEST(ExprLowering, DeepestTreesFitASmallThreadStack) {
  // Mixes all five level kinds, so each kind's handling is reached at full depth.
  ExprAst tree = mixed_chain(kFrontEndDepthBound);
  bool same = false;
  bool back = false;
  // Lowering, copying, comparing, folding, raising and tearing down one after
  // the other, on a thread with a small stack.
  ASSERT_TRUE(testing_support::run_on_small_stack([&] {
    // lowered, copy and folded are destroyed at the end of the lambda, so their teardown also runs
    // on the small stack.
    expr::ExprIR lowered = expr::ExprIR::from(tree);
    expr::ExprIR copy = lowered.clone();
    // clone must give a tree equal to the one it came from; the result leaves the thread through
    // the captured flag.
    same = copy == lowered;
    // Folded with x as a constant; the result is kept only so that building and destroying it also
    // run on the small stack.
    expr::ExprIR folded = optimize::fold_expr(lowered, {{"x", 1.0}});
    // to_ast must rebuild exactly the source tree.
    back = lowered.to_ast() == tree;
  }));
  // Read only after run_on_small_stack returns, since both flags are written inside the lambda.
  EXPECT_TRUE(same);
  EXPECT_TRUE(back);
}

// A chain of 100000 levels fits a small stack only if lowering, raising and comparing walk it
// without one call frame per level.
TEST(ExprLowering, LoweringAndRaisingNeverRecurse) {
  ExprAst chain = ExprAst::number(1);
  // Each new Add takes the whole chain as its left side, so the tree is left-deep with a 1 on
  // every right.
  for (int i = 0; i < 100000; ++i) chain = ExprAst::binary(BinaryOp::Add, std::move(chain), ExprAst::number(1));
  bool back = false;
  ASSERT_TRUE(testing_support::run_on_small_stack([&] {
    expr::ExprIR lowered = expr::ExprIR::from(chain);
    back = lowered.to_ast() == chain;
    // Tear the chain down without recursing: move it out level by level.
    while (auto* b = lowered.get_if<expr::ExprIR::Binary>()) {
      // release_owner takes the left child out of its node, so when lowered is overwritten the old
      // node has no deep child left to destroy.
      std::unique_ptr<expr::ExprIR> left = b->left.release_owner();
      // Moving the child into lowered replaces its parent; the loop ends once lowered is the first
      // number leaf.
      lowered = std::move(*left);
    }
  }));
  EXPECT_TRUE(back);
}

// Builds one program that fills each list and uses several kinds of observation, action, graph
// expression and transform, for the lowering tests below.
ast::ProgramAst sample_program() {
  ast::ProgramAst p;
  p.schemas.push_back(ast::Schema{"S", {ast::NodeDef{"Person", {ast::AttrDef{"age", "float"}}}}, {ast::EdgeDef{"KNOWS"}}});
  ast::BeliefModel m{"M", "S", {}, {}, "{ }"};
  m.nodes.push_back(ast::NodeBeliefDecl{
      "Person", {{"age", ast::PosteriorType{ast::PosteriorType::Gaussian{{{"prior_mean", 0.0}}}}}}});
  p.belief_models.push_back(m);

  ast::EvidenceDef ev{"ev", "M", {}, "{ observe ... }"};
  ev.observations.push_back(ast::ObserveStmt::Edge{"KNOWS", {"Person", "a"}, {"Person", "b"}, ast::EvidenceMode::ForcedChoice});
  // An edge weight of -0.0: == cannot see a lost sign, so RulesAndEvidenceRaiseBackUnchanged
  // checks its bits.
  ev.observations.push_back(ast::ObserveStmt::EdgeWeight{"KNOWS", {"Person", "a"}, {"Person", "b"}, -0.0, std::nullopt});
  ev.observations.push_back(ast::ObserveStmt::Attribute{{"Person", "a"}, "age", 31.5, 2.0});
  ev.observations.push_back(ast::ObserveStmt::Attribute{{"Person", "b"}, "age", 40, std::nullopt});
  p.evidences.push_back(ev);
  // An evidence with no observations and empty text.
  p.evidences.push_back(ast::EvidenceDef{"empty", "M", {}, ""});

  ast::RuleDef r;
  r.name = "r";
  r.on_model = "M";
  r.patterns = {pattern("a", "e", "b"), pattern("b", "f", "c")};
  r.where_expr = ExprAst::binary(BinaryOp::Gt, ExprAst::call("prob", {CallArg::positional(ExprAst::var("e"))}),
                                 ExprAst::number(0.5));
  r.actions.push_back(ast::ActionStmt::Let{"t", ExprAst::number(2)});
  r.actions.push_back(ast::ActionStmt::SetExpectation{"a", "age", ExprAst::var("t")});
  r.actions.push_back(ast::ActionStmt::ForceAbsent{"e"});
  r.actions.push_back(ast::ActionStmt::NonBayesianNudge{"a", "age", ExprAst::number(1), std::nullopt});
  // Nudges that differ only in their variance spec, none or one of three kinds, so raising must
  // keep which one each had.
  r.actions.push_back(ast::ActionStmt::NonBayesianNudge{"a", "age", ExprAst::number(1),
                                                        ast::VarianceSpec{ast::VarianceSpec::Increase{1.5}}});
  r.actions.push_back(ast::ActionStmt::NonBayesianNudge{"a", "age", ExprAst::number(1),
                                                        ast::VarianceSpec{ast::VarianceSpec::Decrease{std::nullopt}}});
  r.actions.push_back(ast::ActionStmt::NonBayesianNudge{"a", "age", ExprAst::number(1),
                                                        ast::VarianceSpec{ast::VarianceSpec::Preserve{}}});
  // Soft updates with either one of their two optional numbers set.
  r.actions.push_back(ast::ActionStmt::SoftUpdate{"a", "age", ExprAst::number(3), 4.0, std::nullopt});
  r.actions.push_back(ast::ActionStmt::SoftUpdate{"a", "age", ExprAst::number(3), std::nullopt, 2.0});
  // Delete and suppress each appear with and without their optional second field.
  r.actions.push_back(ast::ActionStmt::Delete{"e", std::nullopt});
  r.actions.push_back(ast::ActionStmt::Delete{"e", "high"});
  r.actions.push_back(ast::ActionStmt::Suppress{"f", std::nullopt});
  r.actions.push_back(ast::ActionStmt::Suppress{"f", 0.25});
  r.mode = "fixpoint";
  p.rules.push_back(r);
  ast::RuleDef bare;  // no patterns, no where clause, no actions, no mode
  bare.name = "bare";
  bare.on_model = "M";
  p.rules.push_back(bare);

  ast::FlowDef f;
  f.name = "main";
  f.on_model = "M";
  f.graphs.push_back(ast::GraphDef{"g0", ast::GraphExpr::FromEvidence{"ev"}});
  f.graphs.push_back(ast::GraphDef{"g1", ast::GraphExpr::FromGraph{"prior"}});
  // A pipeline of five transform kinds in a fixed order, checked by index in
  // FlowsKeepEveryFieldAndOrder.
  f.graphs.push_back(ast::GraphDef{
      "g2", ast::GraphExpr::Pipeline{"g0",
                                     {ast::Transform::ApplyRule{"r"}, ast::Transform::ApplyRuleset{{"r", "bare"}},
                                      ast::Transform::Snapshot{"snap"}, ast::Transform::InferBeliefs{},
                                      ast::Transform::PruneEdges{
                                          "KNOWS", ExprAst::binary(BinaryOp::Lt,
                                                                   ExprAst::call("prob", {CallArg::positional(ExprAst::var("edge"))}),
                                                                   ExprAst::number(0.1))}}}});
  // The candidate order g2, g0 must survive lowering.
  f.graphs.push_back(ast::GraphDef{"g3", ast::GraphExpr::SelectModel{{"g2", "g0"}, ast::ModelSelectionCriterion::EdgeBic}});
  // n has no target graph while m names g0, covering both states of on_graph.
  f.metrics.push_back(ast::MetricDef{"n", std::nullopt, ExprAst::call("count_nodes", {CallArg::named("label", ExprAst::var("Person"))})});
  f.metrics.push_back(ast::MetricDef{"m", "g0", ExprAst::binary(BinaryOp::Mul, ExprAst::var("n"), ExprAst::number(2))});
  f.exports.push_back(ast::ExportDef{"g2", "out"});
  f.metric_exports.push_back(ast::MetricExportDef{"m", "m_out"});
  // Two imports, so the order can be checked by index.
  f.metric_imports.push_back(ast::MetricImportDef{"prev", "p"});
  f.metric_imports.push_back(ast::MetricImportDef{"prev2", "q"});
  p.flows.push_back(f);
  return p;
}

// A lowered rule raises to its own tree and to no tree that differs in one
// field, whichever kind of action holds it.
TEST(RuleLowering, RaisesToOnlyTheRuleItCameFrom) {
  const ast::ProgramAst tree = sample_program();
  // Every rule, the bare one included, must first match its own tree.
  for (const ast::RuleDef& r : tree.rules) EXPECT_TRUE(rule::RuleIR::from(r).raises_to(r)) << r.name;
  const ast::RuleDef& full = tree.rules[0];
  const rule::RuleIR lowered = rule::RuleIR::from(full);
  struct Case {
    const char* what;
    std::function<void(ast::RuleDef&)> change;
  };
  // Each change alters one field of the full rule; any of them must make raises_to fail.
  const Case cases[] = {
      {"name", [](ast::RuleDef& r) { r.name += "x"; }},
      {"model", [](ast::RuleDef& r) { r.on_model += "x"; }},
      {"patterns", [](ast::RuleDef& r) { r.patterns.pop_back(); }},
      {"mode", [](ast::RuleDef& r) { r.mode.reset(); }},
      {"where clause", [](ast::RuleDef& r) { r.where_expr.reset(); }},
      {"action count", [](ast::RuleDef& r) { r.actions.pop_back(); }},
      {"action order", [](ast::RuleDef& r) { std::swap(r.actions.front(), r.actions.back()); }},
  };
  for (const Case& c : cases) {
    ast::RuleDef other = full;
    c.change(other);
    EXPECT_FALSE(lowered.raises_to(other)) << c.what;
  }
  // Each action changed in a field other than its expression, then in its
  // expression where it has one.
  for (std::size_t i = 0; i < full.actions.size(); ++i) {
    ast::RuleDef other = full;
    // For each action, whichever of name, node_var and edge_var its type has gets an x appended;
    // the requires-expressions drop, at compile time, the fields a type lacks.
    std::visit(
        [](auto& a) {
          using T = std::decay_t<decltype(a)>;
          if constexpr (requires { a.name; }) a.name += "x";
          if constexpr (requires { a.node_var; }) a.node_var += "x";
          if constexpr (requires { a.edge_var; }) a.edge_var += "x";
          (void)sizeof(T);
        },
        other.actions[i].variant);
    EXPECT_FALSE(lowered.raises_to(other)) << "action " << i;
    // Reset to the full rule before the second change, so each check alters one thing only.
    other = full;
    // Actions with an expr field get it wrapped in not, a change inside the expression instead of
    // the action's own fields; actions without one are skipped.
    if (ExprAst* e = std::visit(
            [](auto& a) -> ExprAst* {
              if constexpr (requires { a.expr; }) {
                return &a.expr;
              } else {
                return nullptr;
              }
            },
            other.actions[i].variant)) {
      *e = ExprAst::unary(UnaryOp::Not, std::move(*e));
      EXPECT_FALSE(lowered.raises_to(other)) << "action expression " << i;
    }
  }
  ast::RuleDef other = full;
  // Flips each suppress weight, none to 0.5 and 0.25 to none, so the only difference lies in
  // optional weights.
  for (ast::ActionStmt& a : other.actions) {
    if (auto* s = std::get_if<ast::ActionStmt::Suppress>(&a.variant)) s->weight = s->weight ? std::nullopt : std::optional(0.5);
  }
  EXPECT_FALSE(lowered.raises_to(other)) << "suppress weight";
}

// Lowering a default program yields no items in any of the five lists.
TEST(ProgramLowering, EmptyProgramGivesFiveEmptyLists) {
  program::ProgramIR p = program::ProgramIR::from(ast::ProgramAst{});
  EXPECT_TRUE(p.schemas.empty() && p.belief_models.empty() && p.evidences.empty() && p.rules.empty() &&
              p.flows.empty());
}

TEST(ProgramLowering, RulesAndEvidenceRaiseBackUnchanged) {
  ast::ProgramAst tree = sample_program();
  program::ProgramIR p = program::ProgramIR::from(tree);
  // Schemas and belief models compare equal to the tree's own lists directly, without raising.
  EXPECT_EQ(p.schemas, tree.schemas);
  EXPECT_EQ(p.belief_models, tree.belief_models);
  ASSERT_EQ(p.rules.size(), tree.rules.size());
  // Rules and evidence are raised back before comparing.
  for (std::size_t i = 0; i < tree.rules.size(); ++i) EXPECT_EQ(p.rules[i].to_ast(), tree.rules[i]);
  // The bare rule keeps its where clause and mode empty instead of filled with defaults.
  EXPECT_FALSE(p.rules[1].where_expr.has_value());
  EXPECT_FALSE(p.rules[1].mode.has_value());
  ASSERT_EQ(p.evidences.size(), tree.evidences.size());
  for (std::size_t i = 0; i < tree.evidences.size(); ++i) EXPECT_EQ(p.evidences[i].to_ast(), tree.evidences[i]);
  // -0.0 == 0.0 for the comparison above; the bits must survive too.
  ast::EvidenceDef raised = p.evidences[0].to_ast();
  // Observation 1 is the -0.0 edge weight from sample_program.
  EXPECT_EQ(bits(raised.observations[1].as<ast::ObserveStmt::EdgeWeight>().value), bits(-0.0));
}

TEST(ProgramLowering, FlowsKeepEveryFieldAndOrder) {
  ast::ProgramAst tree = sample_program();
  program::ProgramIR p = program::ProgramIR::from(tree);
  ASSERT_EQ(p.flows.size(), 1u);
  const flow::FlowIR& f = p.flows[0];
  const ast::FlowDef& t = tree.flows[0];
  EXPECT_EQ(f.name, "main");
  EXPECT_EQ(f.on_model, "M");
  // The four graphs keep source order, each holding its own expression kind.
  ASSERT_EQ(f.graphs.size(), 4u);
  EXPECT_EQ(f.graphs[0].expr.as<flow::GraphExprIR::FromEvidence>().evidence, "ev");
  EXPECT_EQ(f.graphs[1].expr.as<flow::GraphExprIR::FromGraph>().alias, "prior");
  const auto& pipe = f.graphs[2].expr.as<flow::GraphExprIR::Pipeline>();
  EXPECT_EQ(pipe.start, "g0");
  ASSERT_EQ(pipe.transforms.size(), 5u);
  EXPECT_EQ(pipe.transforms[0].as<flow::TransformIR::ApplyRule>().rule, "r");
  EXPECT_EQ(pipe.transforms[1].as<flow::TransformIR::ApplyRuleset>().rules, (std::vector<std::string>{"r", "bare"}));
  EXPECT_EQ(pipe.transforms[2].as<flow::TransformIR::Snapshot>().name, "snap");
  EXPECT_TRUE(pipe.transforms[3].is<flow::TransformIR::InferBeliefs>());
  const auto& prune = pipe.transforms[4].as<flow::TransformIR::PruneEdges>();
  EXPECT_EQ(prune.edge_type, "KNOWS");
  // The prune predicate, raised back, matches the one in the source pipeline.
  EXPECT_EQ(prune.predicate.to_ast(), t.graphs[2].expr.as<ast::GraphExpr::Pipeline>().transforms[4].as<ast::Transform::PruneEdges>().predicate);
  const auto& select = f.graphs[3].expr.as<flow::GraphExprIR::SelectModel>();
  EXPECT_EQ(select.candidates, (std::vector<std::string>{"g2", "g0"}));
  EXPECT_EQ(select.criterion, ast::ModelSelectionCriterion::EdgeBic);
  ASSERT_EQ(f.metrics.size(), 2u);
  EXPECT_EQ(f.metrics[0].name, "n");
  EXPECT_FALSE(f.metrics[0].on_graph.has_value());
  EXPECT_EQ(f.metrics[1].on_graph, "g0");
  // Both metric expressions raise back to their source trees.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(f.metrics[i].expr.to_ast(), t.metrics[i].expr);
  ASSERT_EQ(f.exports.size(), 1u);
  EXPECT_EQ(f.exports[0].graph, "g2");
  EXPECT_EQ(f.exports[0].alias, "out");
  ASSERT_EQ(f.metric_exports.size(), 1u);
  EXPECT_EQ(f.metric_exports[0].metric, "m");
  EXPECT_EQ(f.metric_exports[0].alias, "m_out");
  ASSERT_EQ(f.metric_imports.size(), 2u);
  // Index 1 holds the second import, so order is checked as well as content.
  EXPECT_EQ(f.metric_imports[1].source_alias, "prev2");
  EXPECT_EQ(f.metric_imports[1].local_name, "q");
}

TEST(ProgramLowering, OptimizingLeavesTheLoweredProgramUntouched) {
  program::ProgramIR p = program::ProgramIR::from(sample_program());
  // A copy taken before optimizing, to compare against afterwards.
  program::ProgramIR before = p;
  // The checks below show that optimize_program leaves p as it was and returns its result
  // separately.
  program::ProgramIR out = optimize::optimize_program(p);
  EXPECT_TRUE(p == before);
  // Nothing in the sample folds or simplifies, so the result equals it too.
  EXPECT_TRUE(out == before);
}

TEST(ProgramLowering, CopiesShareNothing) {
  program::ProgramIR p = program::ProgramIR::from(sample_program());
  // clone, then changes to the copy in a where expression, a metric number and an observation
  // list.
  program::ProgramIR copy = p.clone();
  ASSERT_TRUE(copy == p);
  // Renames the prob call on the left of the rule's where comparison.
  copy.rules[0].where_expr->as<expr::ExprIR::Binary>().left->as<expr::ExprIR::Call>().name = "changed";
  // Sets the 2 in n * 2 of metric m to 7.
  copy.flows[0].metrics[1].expr.as<expr::ExprIR::Binary>().right->as<expr::ExprIR::Number>().value = 7;
  copy.evidences[0].observations.clear();
  // The original still matches a freshly built sample in all three places.
  EXPECT_EQ(p.rules[0].to_ast(), sample_program().rules[0]);
  EXPECT_EQ(p.flows[0].metrics[1].expr.to_ast(), sample_program().flows[0].metrics[1].expr);
  EXPECT_EQ(p.evidences[0].observations.size(), 4u);
}

}  // namespace
}  // namespace nivorel
