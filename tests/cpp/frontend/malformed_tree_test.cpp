// Tree shapes the recognizer never produces: the builders still answer each
// with its own message instead of reading past what is there.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "builder_test_support.hpp"
#include "frontend/parser/rule_builder_internal.hpp"

namespace nivorel::testing {
namespace {

using R = Rule;

// Success becomes the fixed text "<built>". A shape that unexpectedly builds then shows up as a
// mismatched message rather than an unchecked value.
template <class T>
std::string message_of(const parser::BuildResult<T>& r) {
  return r ? std::string("<built>") : error_text(r.error());
}

// A pattern item reads six leaves in order: source variable and label, edge variable and type,
// destination variable and label. With n leaves present, the builder reports position n+1; for
// example, n = 2 gives "Missing edge type in pattern".
TEST(MalformedTrees, PatternItemReportsTheFirstMissingPosition) {
  const char* expected[] = {
      "Missing source variable in pattern",      "Missing source label in pattern",
      "Missing edge variable in pattern",        "Missing edge type in pattern",
      "Missing destination variable in pattern", "Missing destination label in pattern",
  };
  // Counts 0 through 5 only; six leaves would be a complete pattern, which builds successfully.
  for (int n = 0; n < 6; ++n) {
    FakeTree t;
    std::vector<std::uint32_t> kids;
    // The leaves are created before the node that lists them, so their indices already exist when
    // the node refers to them.
    for (int i = 0; i < n; ++i) kids.push_back(t.leaf(R::ident, "x"));
    std::uint32_t root = 0;
    switch (n) {  // initializer lists need fixed arity
      case 0: root = t.node(R::pattern_item, {}); break;
      case 1: root = t.node(R::pattern_item, {kids[0]}); break;
      case 2: root = t.node(R::pattern_item, {kids[0], kids[1]}); break;
      case 3: root = t.node(R::pattern_item, {kids[0], kids[1], kids[2]}); break;
      case 4: root = t.node(R::pattern_item, {kids[0], kids[1], kids[2], kids[3]}); break;
      case 5: root = t.node(R::pattern_item, {kids[0], kids[1], kids[2], kids[3], kids[4]}); break;
    }
    // finish turns the root into the tree the builder reads, and expected[n] is chosen by the
    // number of children given.
    EXPECT_EQ(message_of(parser::build_pattern_item(t.finish(root))), expected[n]) << n;
  }
}

// name becomes the test's parameter name through case_name. run builds a shape in the FakeTree it
// is given and returns the resulting text, and message is the text expected.
struct Case {
  const char* name;
  std::function<std::string(FakeTree&)> run;
  const char* message;
};

// The root may be a specific statement such as let_stmt rather than action_stmt, so the builder is
// expected to act on the root's own rule.
std::string action(FakeTree& t, std::uint32_t root) {
  return message_of(parser::build_action_stmt(t.finish(root)));
}

// Wraps the clause in rule_body inside a rule_decl that has no name leaf. The expected messages
// all come from the clause itself, so the absent name produces no earlier complaint.
std::string rule_body(FakeTree& t, std::uint32_t clause) {
  const std::uint32_t body = t.node(R::rule_body, {clause});
  return message_of(parser::build_rule(t.finish(t.node(R::rule_decl, {body}))));
}

// Runs the expression builder on the root, with the FakeTree's contents as the tree.
std::string expr(FakeTree& t, std::uint32_t root) {
  return message_of(parser::build_expr_result(t.finish(root)));
}

class Shapes : public ::testing::TestWithParam<Case> {};
// Each parameter gets its own FakeTree, so no case sees nodes left behind by another.
TEST_P(Shapes, Report) {
  FakeTree t;
  EXPECT_EQ(GetParam().run(t), GetParam().message);
}

// Test parameter names may hold only letters, digits and underscores, which every Case name keeps
// to.
std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Actions, Shapes,
    ::testing::Values(
        Case{"EmptyStmt", [](FakeTree& f) { return action(f, f.node(R::action_stmt, {})); },
             "Empty action statement"},
        Case{"UnknownStmt",
             [](FakeTree& f) { return action(f, f.node(R::action_stmt, {f.leaf(R::ident, "x")})); },
             "Unknown action statement: ident"},
        Case{"LetNoName",
             [](FakeTree& f) { return action(f, f.node(R::let_stmt, {f.leaf(R::kw_let_tok, "let")})); },
             "Missing variable name in let statement"},
        Case{"LetNoExpr",
             [](FakeTree& f) { return action(f, f.node(R::let_stmt, {f.leaf(R::ident, "y")})); },
             "Missing expression in let statement"},
        Case{"NudgeNoVar",
             [](FakeTree& f) {
               // A node_attr with no children fails on its first slot, the node variable.
               return action(f, f.node(R::nbnudge_stmt, {f.node(R::node_attr, {})}));
             },
             "Missing node variable in non_bayesian_nudge"},
        Case{"NudgeNoAttr",
             [](FakeTree& f) {
               // A single leaf fills the variable slot, leaving the attribute as the first missing
               // part.
               return action(f, f.node(R::nbnudge_stmt, {f.node(R::node_attr, {f.leaf(R::ident, "a")})}));
             },
             "Missing attribute in non_bayesian_nudge"},
        Case{"NudgeNoVarianceKind",
             [](FakeTree& f) {
               // There is no node_attr here, yet the expected message concerns the variance
               // clause. The clause is therefore read before the target is checked.
               return action(f, f.node(R::nbnudge_stmt, {f.node(R::variance_clause,
                                                                {f.leaf(R::kw_variance_tok, "variance")})}));
             },
             "Missing variance kind"},
        Case{"NudgeBadFactor",
             [](FakeTree& f) {
               // The number leaf holds "x", so the message is the float parser's own text, with no
               // statement prefix.
               const auto inc = f.node(R::increase_clause, {f.leaf(R::number, "x")});
               return action(f, f.node(R::nbnudge_stmt, {f.node(R::variance_clause,
                                                                {f.leaf(R::kw_variance_tok, "v"), inc})}));
             },
             "invalid float literal"},
        Case{"NudgeNoTarget", [](FakeTree& f) { return action(f, f.node(R::nbnudge_stmt, {})); },
             "Missing node attribute in non_bayesian_nudge"},
        Case{"NudgeNoExpr",
             [](FakeTree& f) {
               // Variable and attribute are both present; only the expression child is absent.
               const auto na = f.node(R::node_attr, {f.leaf(R::ident, "a"), f.leaf(R::ident, "x")});
               return action(f, f.node(R::nbnudge_stmt, {na}));
             },
             "Missing expression in non_bayesian_nudge"},
        Case{"SoftNoVar",
             [](FakeTree& f) { return action(f, f.node(R::soft_update_stmt, {f.node(R::node_attr, {})})); },
             "Missing node var in soft update"},
        Case{"SoftNoAttr",
             [](FakeTree& f) {
               return action(f, f.node(R::soft_update_stmt, {f.node(R::node_attr, {f.leaf(R::ident, "a")})}));
             },
             "Missing attr in soft update"},
        Case{"SoftNoTarget", [](FakeTree& f) { return action(f, f.node(R::soft_update_stmt, {})); },
             "Missing node attr in soft update"},
        Case{"SoftNoExpr",
             [](FakeTree& f) {
               const auto na = f.node(R::node_attr, {f.leaf(R::ident, "a"), f.leaf(R::ident, "x")});
               return action(f, f.node(R::soft_update_stmt, {na}));
             },
             "Missing expression in soft update"},
        Case{"SoftEmptyValue",
             [](FakeTree& f) {
               const auto na = f.node(R::node_attr, {f.leaf(R::ident, "a"), f.leaf(R::ident, "x")});
               // The soft_arg text "count =" has nothing after the "=", so the parsed value is
               // empty and the message quotes it as ''.
               return action(f, f.node(R::soft_update_stmt, {na, f.leaf(R::soft_arg, "count =")}));
             },
             "Invalid count value '': cannot parse float from empty string"},
        Case{"DeleteNoVar", [](FakeTree& f) { return action(f, f.node(R::delete_stmt, {})); },
             "Missing edge var in delete"},
        Case{"DeleteBareNoValue",
             [](FakeTree& f) {
               // A bare delete_arg and one wrapped in delete_args give different messages; only
               // the wrapped form ends in "()".
               return action(f, f.node(R::delete_stmt, {f.leaf(R::ident, "e"), f.node(R::delete_arg, {})}));
             },
             "Missing confidence value in delete"},
        Case{"DeleteParenNoValue",
             [](FakeTree& f) {
               const auto args = f.node(R::delete_args, {f.node(R::delete_arg, {})});
               return action(f, f.node(R::delete_stmt, {f.leaf(R::ident, "e"), args}));
             },
             "Missing confidence value in delete()"},
        Case{"SuppressNoVar", [](FakeTree& f) { return action(f, f.node(R::suppress_stmt, {})); },
             "Missing edge var in suppress"},
        Case{"SuppressBareNoValue",
             [](FakeTree& f) {
               return action(f, f.node(R::suppress_stmt, {f.leaf(R::ident, "e"), f.node(R::suppress_arg, {})}));
             },
             "Missing weight value in suppress"},
        Case{"SuppressParenNoValue",
             [](FakeTree& f) {
               const auto args = f.node(R::suppress_args, {f.node(R::suppress_arg, {})});
               return action(f, f.node(R::suppress_stmt, {f.leaf(R::ident, "e"), args}));
             },
             "Missing weight value in suppress()"},
        Case{"SuppressEmptyWeight",
             [](FakeTree& f) {
               // An empty number leaf under suppress gives the bare float error, without the
               // prefix that the soft-update case adds.
               const auto arg = f.node(R::suppress_arg, {f.leaf(R::number, "")});
               return action(f, f.node(R::suppress_stmt, {f.leaf(R::ident, "e"), arg}));
             },
             "cannot parse float from empty string"}),
    case_name);

// These cases reach the clause builders through build_rule, and the expression builder through
// build_expr_result.
INSTANTIATE_TEST_SUITE_P(
    RulesAndExpressions, Shapes,
    ::testing::Values(
        Case{"WhereNoExpr",
             [](FakeTree& f) { return rule_body(f, f.node(R::where_clause, {f.leaf(R::kw_where_tok, "where")})); },
             "Missing where expression"},
        Case{"SugarEmpty", [](FakeTree& f) { return rule_body(f, f.node(R::sugar_rule, {})); },
             "Missing pattern in sugar rule"},
        Case{"SugarBadPattern",
             [](FakeTree& f) { return rule_body(f, f.node(R::sugar_rule, {f.leaf(R::ident, "a")})); },
             "Missing source variable in pattern"},
        Case{"ForNoVar", [](FakeTree& f) { return rule_body(f, f.node(R::for_sugar, {})); },
             "Missing var in for()"},
        Case{"ForNoLabel",
             [](FakeTree& f) { return rule_body(f, f.node(R::for_sugar, {f.leaf(R::ident, "v")})); },
             "Missing label in for()"},
        Case{"ForNoBlock",
             [](FakeTree& f) {
               return rule_body(f, f.node(R::for_sugar, {f.leaf(R::ident, "v"), f.leaf(R::label, "L")}));
             },
             "Missing action block in for()"},
        Case{"ModeEmpty", [](FakeTree& f) { return rule_body(f, f.node(R::mode_clause, {})); },
             "Missing mode value"},
        Case{"ExistsNoPattern",
             [](FakeTree& f) { return expr(f, f.node(R::exists_expr, {f.leaf(R::kw_exists_tok, "exists")})); },
             "Missing pattern in exists expression"},
        Case{"NotExistsNoPattern",
             [](FakeTree& f) { return expr(f, f.node(R::not_exists_expr, {f.leaf(R::kw_not_tok, "not")})); },
             "Missing pattern in not exists expression"}),
    case_name);

// A sugar rule's block is required; its pattern is appended first.
TEST(MalformedTrees, SugarWithoutBlock) {
  // Six ident leaves make a complete pattern, so the only failure left is the missing action
  // block.
  FakeTree t;
  std::vector<std::uint32_t> p;
  for (const char* s : {"a", "A", "e", "T", "b", "B"}) p.push_back(t.leaf(R::ident, s));
  const auto item = t.node(R::pattern_item, {p[0], p[1], p[2], p[3], p[4], p[5]});
  EXPECT_EQ(rule_body(t, t.node(R::sugar_rule, {item})), "Missing action block in sugar rule");
}

// A negated exists subquery (the grammar keeps the rule but never reaches
// it from a program) builds with its flag set; `primary` passes its
// operand's failure on unchanged.
TEST(MalformedTrees, NotExistsAndPrimary) {
  FakeTree t;
  std::vector<std::uint32_t> p;
  for (const char* s : {"a", "A", "e", "T", "b", "B"}) p.push_back(t.leaf(R::ident, s));
  const auto item = t.node(R::pattern_item, {p[0], p[1], p[2], p[3], p[4], p[5]});
  // The pattern item is the node's only child, with no keyword leaf, and it still builds; the
  // printed form ends with "negated".
  auto built = parser::build_expr_result(t.finish(t.node(R::not_exists_expr, {item})));
  ASSERT_TRUE(built);
  EXPECT_EQ(sexpr(*built), "(exists a:A-e:T->b:B negated)");

  // A fresh FakeTree for each shape keeps node indices from the earlier tree out of these checks.
  FakeTree u;
  const auto bad = u.node(R::exists_expr, {});
  // Directly under primary, the failing exists keeps its own message.
  EXPECT_EQ(expr(u, u.node(R::primary, {bad})), "Missing pattern in exists expression");
  FakeTree v;
  const auto bad2 = v.node(R::exists_expr, {});
  // Wrapped in expr, the same failing operand does not fail the build: the result prints as the
  // literal 0.
  auto replaced = parser::build_expr_result(v.finish(v.node(R::expr, {v.node(R::primary, {bad2})})));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(sexpr(*replaced), "0");
  // build_expr gives 0 for the failing exists node itself, matching the value seen under expr.
  EXPECT_EQ(sexpr(parser::build_expr(v.finish(bad2))), "0");
}

}  // namespace
}  // namespace nivorel::testing
