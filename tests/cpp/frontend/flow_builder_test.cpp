// Flows: graphs, transforms, model selection, metrics, exports and imports;
// metric-builder pipelines rewritten into node-aggregation calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decl_builder_support.hpp"

namespace nivorel::parser {
namespace {

using testing::built;
using testing::error_text;
using GE = ast::GraphExpr;
using TR = ast::Transform;

// Wraps the body in a flow named F on model M and builds it. A program that does not come back
// with exactly one flow yields a default FlowDef, so the caller's expectations fail instead of
// indexing past the end.
ast::FlowDef flow(const std::string& body) {
  auto p = built("flow F on M { " + body + " }");
  if (p.flows.size() != 1) return {};
  return p.flows[0];
}

// An empty body still keeps the flow's name and model, and each of the five lists starts empty.
TEST(FlowBuilder, EmptyFlowAndNames) {
  auto f = flow("");
  EXPECT_EQ(f.name, "F");
  EXPECT_EQ(f.on_model, "M");
  EXPECT_TRUE(f.graphs.empty() && f.metrics.empty() && f.exports.empty() && f.metric_exports.empty() &&
              f.metric_imports.empty());
}

TEST(FlowBuilder, GraphExpressions) {
  // Graph names are not checked for repeats, so both h lines are kept. A from_evidence with no
  // name before |> is read as a pipeline starting at a graph called from_evidence.
  auto f = flow(R"(
    graph g = from_evidence ev
    graph h = from_graph "prev\"x"
    graph h = from_graph "ab\""
    graph p = g |> apply_ruleset { r1, r1 } |> snapshot "s1" |> infer_beliefs
    graph q = from_evidence |> apply_rule r2 |> prune_edges T where x > 0.5
    graph s = select_model { a, b, a } by edge_bic
    graph t = select_model { a } byedge_aic
  )");
  ASSERT_EQ(f.graphs.size(), 7u);
  EXPECT_EQ(f.graphs[0], (ast::GraphDef{"g", GE::FromEvidence{"ev"}}));
  // Quoted text is stored without decoding escapes, so the backslash stays. For "ab\"" the quote
  // before the closing one is dropped as well, leaving ab\.
  EXPECT_EQ(f.graphs[1], (ast::GraphDef{"h", GE::FromGraph{R"(prev\"x)"}}));
  EXPECT_EQ(f.graphs[2], (ast::GraphDef{"h", GE::FromGraph{R"(ab\)"}}));
  // Transforms keep their written order, and a ruleset keeps repeated rule names such as r1, r1.
  EXPECT_EQ(f.graphs[3],
            (ast::GraphDef{"p", GE::Pipeline{"g", {TR::ApplyRuleset{{"r1", "r1"}}, TR::Snapshot{"s1"},
                                                   TR::InferBeliefs{}}}}));
  const auto& q = f.graphs[4].expr.as<GE::Pipeline>();
  EXPECT_EQ(q.start, "from_evidence");
  ASSERT_EQ(q.transforms.size(), 2u);
  EXPECT_EQ(q.transforms[0], TR(TR::ApplyRule{"r2"}));
  const auto& prune = q.transforms[1].as<TR::PruneEdges>();
  EXPECT_EQ(prune.edge_type, "T");
  // The prune predicate stays an expression tree, and the number 0.5 prints as Number(0.5).
  EXPECT_EQ(ast::debug_string(prune.predicate),
            R"(Binary { op: Gt, left: Var("x"), right: Number(0.5) })");
  // Candidate lists keep repeats, as with a listed twice.
  EXPECT_EQ(f.graphs[5], (ast::GraphDef{"s", GE::SelectModel{{"a", "b", "a"}, ast::ModelSelectionCriterion::EdgeBic}}));
  // Writing byedge_aic with no space still yields the EdgeAic criterion.
  EXPECT_EQ(f.graphs[6], (ast::GraphDef{"t", GE::SelectModel{{"a"}, ast::ModelSelectionCriterion::EdgeAic}}));
}

TEST(FlowBuilder, MetricsExportsAndImportsInterleaved) {
  // Each kind of statement goes to its own list in source order, however they are interleaved. The
  // export placed before graph g is accepted, the repeated export is kept twice, and both metrics
  // named m are kept.
  auto f = flow(R"(
    export g as "out"
    metric m on g = E[n.x]
    import_metric total as t
    metric m = 1 + 2
    graph g = from_evidence ev
    export_metric m as "m\"1"
    export g as "out"
  )");
  ASSERT_EQ(f.metrics.size(), 2u);
  EXPECT_EQ(f.metrics[0].name, "m");
  // Only a metric written with on g gets on_graph; metric m = 1 + 2 leaves it as nullopt.
  EXPECT_EQ(f.metrics[0].on_graph, std::optional<std::string>("g"));
  EXPECT_EQ(ast::debug_string(f.metrics[0].expr),
            R"(Call { name: "E", args: [Positional(Field { target: Var("n"), field: "x" })] })");
  EXPECT_EQ(f.metrics[1].on_graph, std::nullopt);
  EXPECT_EQ(ast::debug_string(f.metrics[1].expr),
            R"(Binary { op: Add, left: Number(1.0), right: Number(2.0) })");
  EXPECT_EQ(f.exports, (std::vector<ast::ExportDef>{{"g", "out"}, {"g", "out"}}));
  // The export alias keeps its escaped quote as written.
  EXPECT_EQ(f.metric_exports, (std::vector<ast::MetricExportDef>{{"m", R"(m\"1)"}}));
  EXPECT_EQ(f.metric_imports, (std::vector<ast::MetricImportDef>{{"total", "t"}}));
  EXPECT_EQ(f.graphs.size(), 1u);
}

// One metric pipeline and what metric_outcome should return for it.
struct PipelineCase {
  std::string pipeline;
  std::string expected;  // printed expression, or the error text
};

// `metric m = <pipeline>`: the printed value or the build error.
std::string metric_outcome(const std::string& pipeline) {
  // parse_program is called directly rather than through built, so a failing build comes back as
  // an error value whose text can be compared.
  auto program = parse_program("flow F on M { metric m = " + pipeline + " }");
  if (!program) {
    // Only a Parse error carries text here. Any other kind returns a placeholder that matches none
    // of the expected strings.
    const auto* parse = program.error().get_if<errors::FrontendError::Parse>();
    return parse ? parse->text : "<not a parse error>";
  }
  // On success the single metric's expression is printed; at throws if the flow or the metric is
  // absent.
  return ast::debug_string(program->flows.at(0).metrics.at(0).expr);
}

// Every rewritten call begins with this label argument taken from nodes(P).
const std::string kLabelP = R"(Named { name: "label", value: Var("P") })";

// Each pipeline becomes a call named after its aggregate: count gives count_nodes, sum gives
// sum_nodes and fold gives fold_nodes. Named arguments come in a fixed order whatever order the
// steps were written in: label, where, then contrib or order_by, init and step. For example,
// nodes(P) |> where w |> avg(by = x) becomes sum_nodes(label P, where w, contrib x) divided by
// count_nodes(label P, where w).
TEST(MetricBuilder, PipelinesBecomeNodeAggregationCalls) {
  const std::vector<PipelineCase> cases = {
      {"nodes(Person) |> count()",
       R"(Call { name: "count_nodes", args: [Named { name: "label", value: Var("Person") }] })"},
      {"nodes(P) |> where age > 30 |> sum(by = value)",
       R"(Call { name: "sum_nodes", args: [)" + kLabelP +
           R"(, Named { name: "where", value: Binary { op: Gt, left: Var("age"), right: Number(30.0) } }, Named { name: "contrib", value: Var("value") }] })"},
      // The position of the where step does not matter.
      {"nodes(P) |> sum(by = value) |> where age > 30",
       R"(Call { name: "sum_nodes", args: [)" + kLabelP +
           R"(, Named { name: "where", value: Binary { op: Gt, left: Var("age"), right: Number(30.0) } }, Named { name: "contrib", value: Var("value") }] })"},
      // Only the last where counts.
      {"nodes(P) |> where a |> where b |> count()",
       R"(Call { name: "count_nodes", args: [)" + kLabelP + R"(, Named { name: "where", value: Var("b") }] })"},
      // The last aggregate wins.
      {"nodes(P) |> sum(by = x) |> count()", R"(Call { name: "count_nodes", args: [)" + kLabelP + "] }"},
      {"nodes(P) |> count() |> sum(by = x)",
       R"(Call { name: "sum_nodes", args: [)" + kLabelP + R"(, Named { name: "contrib", value: Var("x") }] })"},
      // An average divides a sum by a count over the same label and filter.
      {"nodes(P) |> avg(by = x)",
       R"(Binary { op: Div, left: Call { name: "sum_nodes", args: [)" + kLabelP +
           R"(, Named { name: "contrib", value: Var("x") }] }, right: Call { name: "count_nodes", args: [)" + kLabelP +
           "] } }"},
      {"nodes(P) |> where w |> avg(by = x)",
       R"(Binary { op: Div, left: Call { name: "sum_nodes", args: [)" + kLabelP +
           R"(, Named { name: "where", value: Var("w") }, Named { name: "contrib", value: Var("x") }] }, right: Call { name: "count_nodes", args: [)" +
           kLabelP + R"(, Named { name: "where", value: Var("w") }] } })"},
      {"nodes(P) |> order_by(t) |> fold(init = 0, step = s)",
       R"(Call { name: "fold_nodes", args: [)" + kLabelP +
           R"(, Named { name: "order_by", value: Var("t") }, Named { name: "init", value: Number(0.0) }, Named { name: "step", value: Var("s") }] })"},
      {"nodes(P) |> where w |> order_by(t) |> fold(step = s, init = 0, order_by = u)",
       R"(Call { name: "fold_nodes", args: [)" + kLabelP +
           R"(, Named { name: "where", value: Var("w") }, Named { name: "order_by", value: Var("u") }, Named { name: "init", value: Number(0.0) }, Named { name: "step", value: Var("s") }] })"},
      // A later fold replaces an earlier one whole, its own order included;
      // an average after a fold, and a sum after an average, keep only their own parts.
      {"nodes(P) |> fold(init = 0, step = s, order_by = u) |> fold(init = 1, step = t)",
       R"(Call { name: "fold_nodes", args: [)" + kLabelP +
           R"(, Named { name: "init", value: Number(1.0) }, Named { name: "step", value: Var("t") }] })"},
      {"nodes(P) |> fold(init = 0, step = s) |> avg(by = x) |> sum(by = y)",
       R"(Call { name: "sum_nodes", args: [)" + kLabelP + R"(, Named { name: "contrib", value: Var("y") }] })"},
      // An order_by step after the fold never reaches it, and is no error.
      {"nodes(P) |> fold(init = 0, step = s) |> order_by(t)",
       R"(Call { name: "fold_nodes", args: [)" + kLabelP +
           R"(, Named { name: "init", value: Number(0.0) }, Named { name: "step", value: Var("s") }] })"},
      // Later fold arguments replace earlier ones; white space around the word is ignored.
      {"nodes(P) |> fold(init = 0, init\n\t= 1, step = s)",
       R"(Call { name: "fold_nodes", args: [)" + kLabelP +
           R"(, Named { name: "init", value: Number(1.0) }, Named { name: "step", value: Var("s") }] })"},
  };
  // The pipeline text is streamed with each failure so the failing case can be found.
  for (const auto& c : cases) EXPECT_EQ(metric_outcome(c.pipeline), c.expected) << c.pipeline;
}

TEST(MetricBuilder, ErrorsOfAPipelineThatIsTheWholeValue) {
  // An order_by step is rejected whenever the aggregate that finally wins is not a fold, and this
  // message comes ahead of the missing-aggregate one. fold checks init before step, so
  // fold(order_by = t) reports init. A comment between init and = stops the word being read as
  // init, unlike the white space accepted in the other test.
  const std::vector<PipelineCase> cases = {
      {"nodes(P) |> where x > 0", "Missing terminal aggregate in metric builder"},
      {"nodes(P) |> order_by(t) |> count()", "order_by() is only valid with fold() in metric builder pipelines"},
      {"nodes(P) |> order_by(t)", "order_by() is only valid with fold() in metric builder pipelines"},
      {"nodes(P) |> order_by(t) |> fold(init = 0, step = s) |> sum(by = x)",
       "order_by() is only valid with fold() in metric builder pipelines"},
      {"nodes(P) |> fold(step = s)", "Missing init in fold()"},
      {"nodes(P) |> fold(init = 0)", "Missing step in fold()"},
      {"nodes(P) |> fold(order_by = t)", "Missing init in fold()"},
      {"nodes(P) |> fold(init /* zero */ = 0, step = s)", "Missing init in fold()"},
      // A fold without init fails where it stands, although a sum replaces it.
      {"nodes(P) |> fold(step = s) |> sum(by = x)", "Missing init in fold()"},
  };
  for (const auto& c : cases) EXPECT_EQ(metric_outcome(c.pipeline), c.expected) << c.pipeline;
}

TEST(MetricBuilder, APipelineInsideAnExpressionNeverFailsTheBuild) {
  // Wrapped in parentheses or used as an operand, a pipeline that cannot be built becomes
  // Number(0.0) instead of an error, so the flow still builds.
  EXPECT_EQ(metric_outcome("(nodes(P) |> where x > 0)"), "Number(0.0)");
  EXPECT_EQ(metric_outcome("(nodes(P) |> where x > 0) + 1"),
            "Binary { op: Add, left: Number(0.0), right: Number(1.0) }");
  // Without parentheses the pipeline is the right operand of +, taking everything after nodes.
  EXPECT_EQ(metric_outcome("1 + nodes(P) |> count()"),
            R"(Binary { op: Add, left: Number(1.0), right: Call { name: "count_nodes", args: [)" + kLabelP + "] } }");
}

// An expression too deep for the later stages is the one failure that is not
// replaced by 0.0: wherever a flow takes an expression, it fails the build.
TEST(FlowBuilder, OverDeepExpressionsFailTheBuild) {
  // 3000 additions give a left-leaning chain about 12000 characters long, deep enough to be
  // rejected, while the three-term chain below is accepted.
  std::string chain = "x";
  for (int i = 0; i < 3000; ++i) chain += " + 1";
  // The expression builder's own message, the same wherever the flow takes
  // the expression.
  const std::string deep = error_text("flow F on M { metric m = " + chain + " }");
  // Ruling out the two placeholder texts makes sure deep is a real parse error message.
  EXPECT_NE(deep, "<built>");
  EXPECT_NE(deep, "<not a parse error>");
  // Each form puts the same chain in a different slot: a prune predicate, a sum's by, a where step
  // and a fold step.
  for (const std::string& body : {
           "graph g = h |> prune_edges T where " + chain,
           "metric m = nodes(P) |> sum(by = " + chain + ")",
           "metric m = nodes(P) |> where " + chain + " |> count()",
           "metric m = nodes(P) |> fold(init = 0, step = " + chain + ")",
       }) {
    // Only the first 60 of the roughly 12000 characters of the body are shown when a case fails.
    EXPECT_EQ(error_text("flow F on M { " + body + " }"), deep) << body.substr(0, 60);
  }
  // A shallow chain of the same form builds.
  EXPECT_EQ(built("flow F on M { metric m = x + 1 + 1 }").flows.size(), 1u);
}

}  // namespace
}  // namespace nivorel::parser
