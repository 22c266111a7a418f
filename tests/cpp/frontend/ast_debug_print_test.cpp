/*
 * Checks how `debug_string` renders AST values and how AST values behave as values. Each rendering
 * test builds a list of (value, expected text) pairs and compares every one in a loop: posterior
 * types and priors, expressions and call arguments, operator and evidence-mode names, numbers, and
 * quoted texts. The deep-tree tests build chains of up to a million nodes, then copy, compare,
 * assign, print and destroy them. The last tests check that a full `ProgramAst` copies deeply and
 * that `kind()` returns fixed numbers.
 */
#include "frontend/ast/ast.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace nivorel::ast {
namespace {

// Builds a PatternItem from three pairs: source node (var, label), edge (var, type) and
// destination node (var, label). Expressions shows them printed as src, edge with `ty`, and dst.
PatternItem pattern(std::string a, std::string p, std::string e, std::string k, std::string b,
                    std::string q) {
  return PatternItem{{std::move(a), std::move(p)}, {std::move(e), std::move(k)},
                     {std::move(b), std::move(q)}};
}

TEST(AstDebugPrint, PosteriorTypesAndPriors) {
  // Parameters print in the order given, and an empty list prints as `[]`. The optional categories
  // print as Some(...) or None, so an empty list, `Some([])`, stays distinct from a missing one.
  const std::vector<std::pair<PosteriorType, std::string>> cases = {
      {PosteriorType::Gaussian{{{"prior_mean", 0.0}, {"prior_precision", 0.01}}},
       R"(Gaussian { params: [("prior_mean", 0.0), ("prior_precision", 0.01)] })"},
      {PosteriorType::Bernoulli{{{"prior", 0.5}, {"pseudo_count", 2.0}}},
       R"(Bernoulli { params: [("prior", 0.5), ("pseudo_count", 2.0)] })"},
      {PosteriorType::Gaussian{{}}, "Gaussian { params: [] }"},
      {PosteriorType::Categorical{"source", CategoricalPrior::Uniform{3.0},
                                  std::vector<std::string>{"a", "b"}},
       R"(Categorical { group_by: "source", prior: Uniform { pseudo_count: 3.0 }, categories: Some(["a", "b"]) })"},
      {PosteriorType::Categorical{"source", CategoricalPrior::Explicit{{}}, std::nullopt},
       R"(Categorical { group_by: "source", prior: Explicit { concentrations: [] }, categories: None })"},
      {PosteriorType::Categorical{"s", CategoricalPrior::Uniform{1.0}, std::vector<std::string>{}},
       R"(Categorical { group_by: "s", prior: Uniform { pseudo_count: 1.0 }, categories: Some([]) })"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(debug_string(value), want);

  // Concentrations follow the same number form as NumbersInDebugForm: 0.00001 goes to exponent
  // form `1e-5`, while 1.0 and 2.5 keep a decimal point.
  EXPECT_EQ(debug_string(CategoricalPrior{CategoricalPrior::Explicit{{1.0, 2.5, 0.00001}}}),
            "Explicit { concentrations: [1.0, 2.5, 1e-5] }");
}

TEST(AstDebugPrint, Expressions) {
  // E(a.x) + 1. The integer literal 1 is stored as a double, so it prints as `Number(1.0)`.
  const ExprAst sum = ExprAst::binary(
      BinaryOp::Add,
      ExprAst::call("E", {CallArg::positional(ExprAst::field(ExprAst::var("a"), "x"))}),
      ExprAst::number(1));
  // A Not around a non-negated exists: the unary operator and the exists' own `negated` flag print
  // separately, and neither cancels the other.
  const ExprAst not_exists = ExprAst::unary(
      UnaryOp::Not, ExprAst::exists(pattern("a", "P", "e", "K", "b", "Q"),
                                    ExprAst::boolean(false), false));
  // The third argument of `exists` is the negated flag, and a `std::nullopt` where clause prints
  // as `None`.
  const std::vector<std::pair<ExprAst, std::string>> cases = {
      {sum,
       R"(Binary { op: Add, left: Call { name: "E", args: [Positional(Field { target: Var("a"), field: "x" })] }, right: Number(1.0) })"},
      {ExprAst::exists(pattern("a", "P", "e", "K", "b", "Q"), std::nullopt, true),
       R"(Exists { pattern: PatternItem { src: NodePattern { var: "a", label: "P" }, edge: EdgePattern { var: "e", ty: "K" }, dst: NodePattern { var: "b", label: "Q" } }, where_expr: None, negated: true })"},
      {not_exists,
       R"(Unary { op: Not, expr: Exists { pattern: PatternItem { src: NodePattern { var: "a", label: "P" }, edge: EdgePattern { var: "e", ty: "K" }, dst: NodePattern { var: "b", label: "Q" } }, where_expr: Some(Bool(false)), negated: false } })"},
      {ExprAst::call("", {}), R"(Call { name: "", args: [] })"},
      {ExprAst::call("f", {CallArg::positional(ExprAst::number(1)),
                           CallArg::named("by", ExprAst::var("x")),
                           CallArg::positional(ExprAst::boolean(true))}),
       R"(Call { name: "f", args: [Positional(Number(1.0)), Named { name: "by", value: Var("x") }, Positional(Bool(true))] })"},
      {ExprAst::unary(UnaryOp::Neg, ExprAst::number(5)), "Unary { op: Neg, expr: Number(5.0) }"},
      {ExprAst::binary(BinaryOp::Or, ExprAst::binary(BinaryOp::Le, ExprAst::var("a"),
                                                     ExprAst::number(2)),
                       ExprAst::boolean(true)),
       R"(Binary { op: Or, left: Binary { op: Le, left: Var("a"), right: Number(2.0) }, right: Bool(true) })"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(debug_string(value), want);

  // A CallArg also prints on its own, in the same form it takes inside a Call's args list.
  EXPECT_EQ(debug_string(CallArg::named("by", ExprAst::var("x"))),
            R"(Named { name: "by", value: Var("x") })");
  EXPECT_EQ(debug_string(CallArg::positional(ExprAst::number(0.5))), "Positional(Number(0.5))");
}

TEST(AstDebugPrint, OperatorAndModeNames) {
  // Every BinaryOp, UnaryOp and EvidenceMode prints as its bare enumerator name.
  const std::vector<std::pair<BinaryOp, std::string>> ops = {
      {BinaryOp::Add, "Add"}, {BinaryOp::Sub, "Sub"}, {BinaryOp::Mul, "Mul"},
      {BinaryOp::Div, "Div"}, {BinaryOp::Eq, "Eq"},   {BinaryOp::Ne, "Ne"},
      {BinaryOp::Lt, "Lt"},   {BinaryOp::Le, "Le"},   {BinaryOp::Gt, "Gt"},
      {BinaryOp::Ge, "Ge"},   {BinaryOp::And, "And"}, {BinaryOp::Or, "Or"},
  };
  for (const auto& [op, want] : ops) EXPECT_EQ(debug_string(op), want);
  EXPECT_EQ(debug_string(UnaryOp::Neg), "Neg");
  EXPECT_EQ(debug_string(UnaryOp::Not), "Not");
  const std::vector<std::pair<EvidenceMode, std::string>> modes = {
      {EvidenceMode::Present, "Present"},   {EvidenceMode::Absent, "Absent"},
      {EvidenceMode::Chosen, "Chosen"},     {EvidenceMode::Unchosen, "Unchosen"},
      {EvidenceMode::ForcedChoice, "ForcedChoice"},
  };
  for (const auto& [mode, want] : modes) EXPECT_EQ(debug_string(mode), want);
}

TEST(AstDebugPrint, NumbersInDebugForm) {
  const double inf = std::numeric_limits<double>::infinity();
  // Fixed notation is used from 0.0001 up to 1e15, with `.0` added to whole values, and exponent
  // notation below and above that (1e-5, 1e16). The digits are the shortest that give back the
  // same double, so 0.1 + 0.2 shows all 17. The sign of -0.0 is kept, and NaN and the infinities
  // get names.
  const std::vector<std::pair<double, std::string>> cases = {
      {3.0, "Number(3.0)"},
      {0.0001, "Number(0.0001)"},
      {0.00001, "Number(1e-5)"},
      {2.5e-7, "Number(2.5e-7)"},
      {1e15, "Number(1000000000000000.0)"},
      {1e16, "Number(1e16)"},
      {1.5e20, "Number(1.5e20)"},
      {-0.0, "Number(-0.0)"},
      {0.1 + 0.2, "Number(0.30000000000000004)"},
      {std::numeric_limits<double>::quiet_NaN(), "Number(NaN)"},
      {inf, "Number(inf)"},
      {-inf, "Number(-inf)"},
  };
  for (const auto& [x, want] : cases) EXPECT_EQ(debug_string(ExprAst::number(x)), want);
}

TEST(AstDebugPrint, TextsAreQuotedAndEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", R"(Var("plain"))"},
      {"a\"b", R"(Var("a\"b"))"},
      {"a\\b", R"(Var("a\\b"))"},
      {"it's", R"(Var("it's"))"},
      {"l1\nl2\tx\ry", R"(Var("l1\nl2\tx\ry"))"},
      {std::string("a\0b", 3), R"(Var("a\0b"))"},
      {"\x01\x1f\x7f", R"(Var("\u{1}\u{1f}\u{7f}"))"},
      {"caf\xC3\xA9", "Var(\"caf\xC3\xA9\")"},                 // é stands as is
      {"e\xCC\x81", R"(Var("e\u{301}"))"},                     // combining acute accent
      {"\xE2\x83\x9D", R"(Var("\u{20dd}"))"},                  // enclosing mark (Me)
      {"\xE1\xAC\xB5", R"(Var("\u{1b35}"))"},                  // spacing mark, Grapheme_Extend
      {"\xE2\x80\x8C\xE2\x80\x8B", R"(Var("\u{200c}\u{200b}"))"},  // ZWNJ, ZWSP (format)
      {"\xC2\xA0|\xE3\x80\x80", R"(Var("\u{a0}|\u{3000}"))"},  // spaces other than U+0020
      {"\xE2\x80\xA8", R"(Var("\u{2028}"))"},                  // line separator
      {"\xEE\x80\x80", R"(Var("\u{e000}"))"},                  // private use
      {"\xCD\xB8", R"(Var("\u{378}"))"},                       // unassigned
      {"\xF4\x8F\xBF\xBF", R"(Var("\u{10ffff}"))"},
      {"\xE6\x97\xA5\xF0\x9F\x98\x80", "Var(\"\xE6\x97\xA5\xF0\x9F\x98\x80\")"},  // CJK, emoji
      {"a\xFF" "b", "Var(\"a\xEF\xBF\xBD" "b\")"},               // invalid byte -> U+FFFD
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(debug_string(ExprAst::var(text)), want);
}

// A left-deep chain `1 + 1 + ... + 1` as the tree builder makes it.
ExprAst left_deep_sum(int n) {
  // Each step makes the tree so far the left operand of a new Add, so n steps give n Binary nodes
  // over n + 1 leaves and depth n. For example, n = 2 gives (1 + 1) + 1.
  ExprAst e = ExprAst::number(1);
  for (int i = 0; i < n; ++i) e = ExprAst::binary(BinaryOp::Add, std::move(e), ExprAst::number(1));
  return e;
}

// The depth of the deep-tree tests. A million nested nodes are copied, compared, printed and
// destroyed on the test thread's stack.
constexpr int kDeep = 1'000'000;

TEST(AstDeepTrees, CopyCompareAssignAndDestroyWithoutRecursion) {
  ExprAst deep = left_deep_sum(kDeep);
  // The copy must be deep. The innermost leaf changed below must leave `deep` untouched, which the
  // inequality afterwards proves.
  ExprAst copy = deep;
  EXPECT_TRUE(copy == deep);

  // Change the innermost leaf of the copy: the original must not see it.
  ExprAst* node = &copy;
  while (auto* b = node->get_if<ExprAst::Binary>()) node = b->left.get();
  // The walk follows left children down to the first `1` of the chain, the farthest node from the
  // root, so a shallow copy would share it.
  node->as<ExprAst::Number>().value = 2.0;
  EXPECT_FALSE(copy == deep);

  // Copy-assignment over an existing deep tree: the old contents of `copy` go away and the new
  // ones must again compare equal.
  copy = deep;  // copy-assign over a deep tree
  EXPECT_TRUE(copy == deep);
  // Move-assigning a single leaf destroys the million-node tree that `copy` held, at this line.
  copy = ExprAst::number(0);  // move-assign tears the deep tree down
  EXPECT_EQ(debug_string(copy), "Number(0.0)");
}

TEST(AstDeepTrees, EveryKindOfChildNests) {
  using Make = ExprAst (*)(ExprAst);
  // Each wrapper nests the tree through a different child slot: unary operand, field target, right
  // operand, positional argument, named argument, and the exists where clause. Each slot is built
  // to kDeep / 10 = 100,000 levels.
  const std::vector<std::pair<const char*, Make>> wraps = {
      {"unary", [](ExprAst e) { return ExprAst::unary(UnaryOp::Neg, std::move(e)); }},
      {"field", [](ExprAst e) { return ExprAst::field(std::move(e), "x"); }},
      {"right", [](ExprAst e) {
         return ExprAst::binary(BinaryOp::Mul, ExprAst::number(1), std::move(e));
       }},
      // (A braced list of arguments would copy: initializer lists hold const values.)
      {"positional", [](ExprAst e) {
         std::vector<CallArg> args;
         args.push_back(CallArg::positional(std::move(e)));
         return ExprAst::call("f", std::move(args));
       }},
      {"named", [](ExprAst e) {
         std::vector<CallArg> args;
         args.push_back(CallArg::named("n", std::move(e)));
         return ExprAst::call("f", std::move(args));
       }},
      {"exists", [](ExprAst e) {
         // A default PatternItem: only the where expression carries the nested tree.
         return ExprAst::exists(PatternItem{}, std::move(e), false);
       }},
  };
  for (const auto& [name, wrap] : wraps) {
    ExprAst e = ExprAst::var("v");
    for (int i = 0; i < kDeep / 10; ++i) e = wrap(std::move(e));
    const ExprAst copy = e;
    EXPECT_TRUE(copy == e) << name;
    const std::string printed = debug_string(copy);
    // The printed text must still hold the innermost `Var("v")`, so printing reached the bottom of
    // the nesting.
    EXPECT_EQ(printed.find("Var(\"v\")") == std::string::npos, false) << name;
  }
}

TEST(AstDeepTrees, PrintingADeepChainMatchesTheShortForm) {
  const std::string two = debug_string(left_deep_sum(2));
  EXPECT_EQ(two,
            "Binary { op: Add, left: Binary { op: Add, left: Number(1.0), right: Number(1.0) }, "
            "right: Number(1.0) }");
  // The string `deep` is the million-level version, in the same nested form as `two`.
  const std::string deep = debug_string(left_deep_sum(kDeep));
  const std::string head = "Binary { op: Add, left: ";
  const std::string tail = ", right: Number(1.0) }";
  // Every Binary level adds one head (24 characters) and one tail (22), and the innermost leaf
  // adds `Number(1.0)` (11). For n = 2 that is 2 * 46 + 11 = 103, the length of `two` above.
  EXPECT_EQ(deep.size(), kDeep * (head.size() + tail.size()) + std::string("Number(1.0)").size());
  EXPECT_EQ(deep.substr(0, head.size()), head);
  EXPECT_EQ(deep.substr(deep.size() - tail.size()), tail);
}

TEST(AstValues, ProgramCopyIsEqualAndIndependent) {
  // The program fills every top-level list, including a rule with a where clause and two actions
  // and a flow whose pipeline has three transforms. Copy independence is thus checked through
  // nested expressions and variants.
  ProgramAst p;
  p.schemas.push_back(Schema{"S", {NodeDef{"P", {AttrDef{"x", "float"}}}}, {EdgeDef{"K"}}});
  p.belief_models.push_back(BeliefModel{
      "M", "S",
      {NodeBeliefDecl{"P", {{"x", PosteriorType::Gaussian{{{"prior_mean", 0.0}}}}}}},
      {EdgeBeliefDecl{"K", PosteriorType::Bernoulli{{{"prior", 0.5}}}, std::nullopt}},
      "{ }"});
  p.evidences.push_back(EvidenceDef{
      "E", "M",
      {ObserveStmt::Edge{"K", {"P", "a"}, {"P", "b"}, EvidenceMode::Chosen},
       ObserveStmt::Attribute{{"P", "a"}, "x", 1.5, 2.0}},
      "{}"});
  p.rules.push_back(RuleDef{"r", "M", {pattern("a", "P", "e", "K", "b", "P")},
                            ExprAst::binary(BinaryOp::Gt, ExprAst::field(ExprAst::var("a"), "x"),
                                            ExprAst::number(0)),
                            {ActionStmt::SoftUpdate{"b", "x", ExprAst::number(1), 2.0, std::nullopt},
                             ActionStmt::NonBayesianNudge{"a", "x", ExprAst::number(3),
                                                          VarianceSpec::Increase{1.5}}},
                            "fixpoint"});
  p.flows.push_back(FlowDef{
      "f", "M",
      {GraphDef{"g0", GraphExpr::FromEvidence{"E"}},
       GraphDef{"g1", GraphExpr::Pipeline{"g0", {Transform::ApplyRule{"r"}, Transform::InferBeliefs{},
                                                 Transform::PruneEdges{"K", ExprAst::boolean(false)}}}}},
      {MetricDef{"m", std::nullopt, ExprAst::call("count_nodes", {})}},
      {ExportDef{"g1", "out"}},
      {MetricExportDef{"m", "mm"}},
      {MetricImportDef{"prev", "p"}}});

  ProgramAst copy = p;
  EXPECT_EQ(copy, p);
  // Both changes reach inside the copy: one through the optional where expression, one through the
  // Pipeline variant. The original must keep Gt and its three transforms, as the following lines
  // check.
  copy.rules[0].where_expr->as<ExprAst::Binary>().op = BinaryOp::Lt;
  copy.flows[0].graphs[1].expr.as<GraphExpr::Pipeline>().transforms.pop_back();
  EXPECT_NE(copy.rules[0], p.rules[0]);
  EXPECT_NE(copy.flows[0], p.flows[0]);
  EXPECT_EQ(p.rules[0].where_expr->as<ExprAst::Binary>().op, BinaryOp::Gt);
  EXPECT_EQ(p.flows[0].graphs[1].expr.as<GraphExpr::Pipeline>().transforms.size(), 3u);
}

TEST(AstValues, KindFollowsVariantOrder) {
  // `kind()` returns fixed numbers per alternative: Var, then Exists 7, Suppress 6, PruneEdges 4
  // and SelectModel 3. Reordering the alternatives or their kind enums fails here.
  EXPECT_EQ(ExprAst(ExprAst::var("a")).kind(), ExprKind::Var);
  EXPECT_EQ(static_cast<int>(ExprAst::exists({}, std::nullopt, false).kind()), 7);
  EXPECT_EQ(static_cast<int>(ActionStmt(ActionStmt::Suppress{"e", std::nullopt}).kind()), 6);
  // A default-constructed ExprAst is enough as the prune condition, since only the kind is read.
  EXPECT_EQ(static_cast<int>(Transform(Transform::PruneEdges{"K", ExprAst()}).kind()), 4);
  EXPECT_EQ(static_cast<int>(GraphExpr(GraphExpr::SelectModel{{}, ModelSelectionCriterion::EdgeBic}).kind()), 3);
}

}  // namespace
}  // namespace nivorel::ast
