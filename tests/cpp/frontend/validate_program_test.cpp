// Programs written as source text: the tree builder's output validated with
// the spans of the second parse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frontend/ast/program.hpp"
#include "frontend/errors/frontend_error.hpp"
#include "frontend/parser/builders.hpp"
#include "frontend/validate/validate.hpp"
#include "../common/small_stack.hpp"

namespace nivorel::validate {
namespace {

// "ok", the diagnostic's display text, or the build failure.
std::string compile(const std::string& src) {
  // The first parse builds the tree; when it fails, validation is never reached and the result is
  // the parse message after "build failed: ".
  auto program = parser::parse_program(src);
  if (!program) {
    // get_if yields null when the build error is some kind other than Parse, and the text then
    // reads "?".
    const auto* p = program.error().get_if<errors::FrontendError::Parse>();
    return "build failed: " + (p ? p->text : std::string("?"));
  }
  // The source text goes in again so the diagnostics can carry line:column ranges; an end column
  // is one past the last character, e.g. the 74-character line of the canonical-names row ends at
  // 11:75.
  CheckResult r = validate_program_with_source(*program, src);
  if (r) return "ok";
  // Any failed check is read as the Diagnostic alternative; display() gives "validation error
  // [context]: message", followed by " (at l:c-l:c)" when a range is known.
  return r.error().as<errors::FrontendError::Diagnostic>().diagnostic.display();
}

// Lines 1 to 10; the declarations under test start on line 11.
const std::string kPrelude =
    "schema S {\n"
    "  node P { x: float y: float score: float }\n"
    "  edge K { }\n"
    "  edge C { }\n"
    "}\n"
    "belief_model M on S {\n"
    "  node P { x ~ Gaussian(mean = 0, precision = 1) score ~ Gaussian(mean = 0) }\n"
    "  edge K { exist ~ Bernoulli(prior = 0.5) weight ~ Gaussian(mean = 1) }\n"
    "  edge C { exist ~ Categorical(group_by = source, pseudo_count = 3) }\n"
    "}\n";

// One row: the label names the row when it fails, and body is appended to kPrelude.
struct Case {
  const char* label;
  std::string body;
  std::string expected;  // "ok" or the full display text
};

TEST(ProgramValidation, FromSource) {
  // Column counting: in the multi-byte row é and → count one column each, so "E[a.x]" after "where
  // " starts at column 50 and the range runs to column 62, where "=>" begins. In the
  // malformed-bytes row \x80\x80 and the cut \xe2\x82 count one column per byte, putting zz at 33.
  // With \r\n line ends, zz starts at 12:9 and its range reaches 13:1.
  const std::vector<Case> cases = {
      {"valid program",
       "evidence ev on M { observe edge K(P(\"a\"), P(\"b\")) present observe edge C(P(\"a\"), P(\"b\")) chosen }\n"
       "rule r on M { (a:P)-[e:K]->(b:P) where prob(a.x > b.x) => { b.x ~= E[a.x] (precision = 2) } mode: fixpoint }\n"
       "rule r2 on M { for (v: P) where not exists (v:P)-[f:K]->(w:P) where E[w.x] > 1 => { let k = 1 v.x ~= k } }\n"
       "flow F on M {\n"
       "  graph g0 = from_evidence ev\n"
       "  graph g1 = g0 |> apply_rule r |> prune_edges K where prob(edge) < 0.1 and weight(edge) > 2\n"
       "  graph g2 = select_model { g0, g1 } by edge_bic\n"
       "  metric n on g1 = nodes(P) |> where E[node.score] > 0.5 |> count()\n"
       "  metric s = nodes(P) |> avg(by = E[node.x])\n"
       "  metric t = nodes(P) |> where degree(node, min_prob = 0.5) > 1 |> fold(init = 0, step = value + E[node.x])\n"
       "  metric u = n + s\n"
       "}\n",
       "ok"},
      {"canonical parameter names",
       "belief_model M2 on S { node P { x ~ Gaussian(mean = 1, prior_mean = 2) } }\n",
       "validation error [belief_model 'M2']: node attribute 'P.x' GaussianPosterior parameter 'prior_mean' declared "
       "multiple times (at 11:1-11:75)"},
      {"huge literal reads as infinite",
       "belief_model M2 on S { node P { x ~ Gaussian(mean = 1" + std::string(320, '0') + ") } }\n",
       "validation error [belief_model 'M2']: node attribute 'P.x' GaussianPosterior parameter 'prior_mean' must be "
       "finite, got inf (at 11:1-11:379)"},
      {"evidence mode",
       "evidence ev on M { observe edge K(P(\"a\"), P(\"b\")) chosen }\n",
       "validation error [evidence 'ev']: Edge 'K' is independent; use 'present' or 'absent', not 'Chosen' "
       "(at 11:1-11:59)"},
      {"weight precision",
       "evidence ev on M { observe edge K(P(\"a\"), P(\"b\")) weight = 2 (precision = 0) }\n",
       "validation error [evidence 'ev']: Edge weight precision must be finite and > 0, got 0 (at 11:1-11:79)"},
      {"model before evidence",
       "evidence ev on Nope { }\nbelief_model M2 on Nope { }\n",
       "validation error [belief_model 'M2']: Belief model 'M2' references unknown schema 'Nope' (at 12:1-12:28)"},
      {"where span after multi-byte characters",
       "rule r on M { (a:P)-[e:K]->(b:P) /* é → */ where E[a.x] > zz => { delete e } }\n",
       "validation error [rule 'r' where clause]: unknown variable 'zz' (at 11:50-11:62)"},
      {"where span after malformed bytes, each one column as the recognizer counts",
       "rule r on M { /* \x80\x80 \xe2\x82 */ where zz }\n",
       "validation error [rule 'r' where clause]: unknown variable 'zz' (at 11:33-11:36)"},
      {"action span",
       "rule r on M { for (v: P) => { let k = 1; v.x ~= k; delete v } }\n",
       "validation error [rule 'r' action 'delete']: unknown edge variable 'v' (at 11:52-11:61)"},
      {"mode before where, without span",
       "rule r on M { mode: loop where zz }\n",
       "validation error [rule 'r' where clause]: Rule 'r' has unknown mode 'loop' (expected 'for_each' or "
       "'fixpoint')"},
      {"named arguments in source order",
       "rule r on M { pattern (a:P)-[e:K]->(b:P) where winner(a, K, n1 = z1, n2 = z2, n3 = z3, n4 = z4) > 0 }\n",
       "validation error [rule 'r' where clause]: unknown variable 'z1' (at 11:48-11:101)"},
      {"model selection without context or span",
       "flow F on M { graph a = from_evidence ev graph s = select_model { a } by edge_aic }\n",
       "validation error: flow 'F' graph 's': select_model requires at least two candidates"},
      {"third prune predicate of the flow",
       "flow F on M {\n"
       "  graph g0 = from_evidence ev\n"
       "  graph g1 = g0 |> prune_edges K where prob(edge) < 0.1 |> prune_edges C where weight(edge) > 1\n"
       "  graph g2 = from_evidence ev\n"
       "  graph g3 = g2 |> prune_edges REL where prob(e) < 0.5\n"
       "}\n",
       "validation error [flow 'F' graph 'g3' prune_edges REL predicate]: prob(): argument must be 'edge' in "
       "prune_edges predicate (at 15:42-16:1)"},
      {"hand-written builder",
       "flow F on M { graph g = from_evidence ev metric m = count_nodes() }\n",
       "validation error [flow 'F' metric 'm']: count_nodes: missing 'label' argument (at 11:53-11:67)"},
      {"field at flow level",
       "flow F on M { graph g = from_evidence ev metric a = 1 metric m = E[node.x] }\n",
       "validation error [flow 'F' metric 'm']: bare field access not supported in metric; use E[node.attr] "
       "(at 11:66-11:76)"},
      {"metric naming itself",
       "flow F on M { graph g = from_evidence ev metric m = m + 1 }\n",
       "validation error [flow 'F' metric 'm']: unknown metric variable 'm' (at 11:53-11:59)"},
      {"value outside the fold step",
       "flow F on M { metric m = nodes(P) |> where value > 0 |> count() }\n",
       "validation error [flow 'F' metric 'm']: 'value' is only valid inside fold_nodes step (at 11:26-11:64)"},
      {"line breaks with carriage returns",
       "rule r on M {\r\n  where zz\r\n}\r\n",
       "validation error [rule 'r' where clause]: unknown variable 'zz' (at 12:9-13:1)"},
  };
  // The label is streamed only when a row fails, and one failing row does not stop the rest.
  for (const Case& c : cases) EXPECT_EQ(compile(kPrelude + c.body), c.expected) << c.label;
}

}  // namespace
}  // namespace nivorel::validate


namespace nivorel::validate {
namespace {

// Optimized builds compile the deepest sources on a 256 KiB stack;
// unoptimized and sanitized frames (of the recognizer above all) are
// several times larger (common/small_stack.hpp gives them more room).
using testing_support::on_small_stack;

// The deepest sources the front end accepts compile on a small stack.
TEST(ProgramValidation, DeepestAcceptedSources) {
  // Each of the three sources is 240 levels deep: 240 nested parentheses, a left-to-right chain of
  // 240 additions, and 120 nested calls with one named argument each.
  const int depth = 240;
  std::string parens = "zz";
  for (int i = 0; i < depth; ++i) parens = "(" + parens + ")";
  std::string chain = "zz";
  for (int i = 0; i < depth; ++i) chain += " + 1";
  std::string calls = "zz";
  for (int i = 0; i < depth / 2; ++i) calls = "f(k = " + calls + ")";
  for (const std::string& e : {parens, chain, calls}) {
    // Every expression bottoms out in the unbound 'zz', so a full pass through parse and
    // validation ends in the same let error; running out of stack would end the test instead.
    const std::string src = "rule r on M { action { let v = " + e + " } }\n";
    // The first 63 characters are exactly the context and message; the range suffix, which differs
    // for each expression, is cut off.
    EXPECT_EQ(on_small_stack([&] { return compile(src); }).substr(0, 63),
              "validation error [rule 'r' action 'let']: unknown variable 'zz'")
        << e.substr(0, 40);
  }
}

}  // namespace
}  // namespace nivorel::validate
