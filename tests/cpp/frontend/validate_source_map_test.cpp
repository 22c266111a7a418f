// Source spans found by parsing the source again: which constructs get a
// range, in which order, and where each range starts and ends.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "frontend/validate/source_map.hpp"
#include "frontend/validate/validate.hpp"

namespace nivorel::validate {
namespace {

// Line and column of a byte offset by a plain scan (code points, LF breaks).
std::pair<std::uint32_t, std::uint32_t> scan_pos(std::string_view src, std::size_t offset) {
  std::uint32_t line = 1, col = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (src[i] == '\n') {
      ++line;
      col = 1;
    } else if ((static_cast<unsigned char>(src[i]) & 0xC0) != 0x80) {
      ++col;
    }
  }
  return {line, col};
}

// The range from the first occurrence of `from` up to the first occurrence
// of `until` after it (or the end of `from` when `until` is empty).
errors::SourceRange text_range(std::string_view src, std::string_view from, std::string_view until = {}) {
  const std::size_t start = src.find(from);
  EXPECT_NE(start, std::string_view::npos) << from;
  const std::size_t end = until.empty() ? start + from.size() : src.find(until, start + from.size());
  EXPECT_NE(end, std::string_view::npos) << until;
  const auto [sl, sc] = scan_pos(src, start);
  const auto [el, ec] = scan_pos(src, end);
  return errors::SourceRange{sl, sc, el, ec};
}

std::string show(const errors::SourceRange& r) {
  return std::to_string(r.start_line) + ":" + std::to_string(r.start_col) + "-" + std::to_string(r.end_line) + ":" +
         std::to_string(r.end_col);
}
std::string show(const std::optional<errors::SourceRange>& r) { return r ? show(*r) : "none"; }

TEST(SourceMap, DeclarationsAndMultiByteColumns) {
  const std::string src =
      "schema S { node P { x: float } edge K { } }\n"
      "/* é€😀 */ belief_model M on S { node P { x ~ Gaussian(mean = 0) } }\n"
      "evidence ev on M { observe edge K(P(\"ü\"), P(\"b\")) present }  evidence ev2 on M { }\n";
  const auto map = build_source_map(src);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->belief_model_spans.size(), 1u);
  // Three multi-byte characters before the keyword count one column each.
  EXPECT_EQ(show(map->belief_model_spans[0]), "2:11-2:68");
  EXPECT_EQ(show(map->belief_model_spans[0]), show(text_range(src, "belief_model M", "\nevidence")));
  ASSERT_EQ(map->evidence_spans.size(), 2u);
  EXPECT_EQ(show(map->evidence_spans[0]), show(text_range(src, "evidence ev on", "  evidence ev2")));
  EXPECT_EQ(show(map->evidence_spans[1]), show(text_range(src, "evidence ev2 on M { }")));
  EXPECT_TRUE(map->rule_entries.empty());
  EXPECT_TRUE(map->flow_entries.empty());
}

TEST(SourceMap, RuleWhereAndActionSpans) {
  const std::string src =
      "rule r on M {\n"
      "  where E[a.x] > 1 => { let w1 = 1; }\n"
      "  (a:A)-[e:T]->(b:B) where E[b.y] > 2 => { delete e }\n"
      "  where prob(e) // second\n"
      "  action { let k = 1; a.x ~= k }\n"
      "}\n"
      "rule r2 on M {\n"
      "  (a:A)-[e:T]->(b:B) where weight(e) > 0 => { suppress e; }\n"
      "  where E[a.z] > 0\n"
      "}\n"
      "rule r3 on M { for (v: L) where E[v.q] > 0 => { v.q ~= 1; } mode: fixpoint }\n"
      "rule r4 on M { mode: for_each }\n";
  const auto map = build_source_map(src);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->rule_entries.size(), 4u);

  // r: the last plain where clause wins; actions in source order across a
  // where block, a short-form block and an action clause. Statements without
  // ";" reach up to the next token.
  const RuleSourceEntry& r = map->rule_entries[0];
  EXPECT_EQ(show(r.where_span), show(text_range(src, "prob(e) // second", "action")));
  ASSERT_EQ(r.action_spans.size(), 4u);
  EXPECT_EQ(show(r.action_spans[0]), show(text_range(src, "let w1 = 1;")));
  EXPECT_EQ(show(r.action_spans[1]), show(text_range(src, "delete e", "}")));
  EXPECT_EQ(show(r.action_spans[2]), show(text_range(src, "let k = 1;")));
  EXPECT_EQ(show(r.action_spans[3]), show(text_range(src, "a.x ~= k", "}")));

  // r2: a plain where clause after a short form replaces its where.
  EXPECT_EQ(show(map->rule_entries[1].where_span), show(text_range(src, "E[a.z] > 0", "}")));
  ASSERT_EQ(map->rule_entries[1].action_spans.size(), 1u);
  EXPECT_EQ(show(map->rule_entries[1].action_spans[0]), show(text_range(src, "suppress e;")));

  // r3: the for form's where; r4: nothing.
  EXPECT_EQ(show(map->rule_entries[2].where_span), show(text_range(src, "E[v.q] > 0", "=>")));
  EXPECT_EQ(show(map->rule_entries[2].action_spans.at(0)), show(text_range(src, "v.q ~= 1;")));
  EXPECT_EQ(show(map->rule_entries[3].where_span), "none");
  EXPECT_TRUE(map->rule_entries[3].action_spans.empty());
}

TEST(SourceMap, FlowMetricAndPruneSpans) {
  const std::string src =
      "flow F on M {\n"
      "  graph g0 = from_evidence ev\n"
      "  graph g1 = g0 |> prune_edges R1 where prob(edge) < 0.1 |> prune_edges R2 where weight(edge) > 2\n"
      "  export g1 as \"out\"\n"
      "  graph g3 = g1 |> infer_beliefs |> prune_edges R3 where prob(edge) < 0.5 or weight(edge) > 1\n"
      "  metric m on g3 = nodes(P) |> count()\n"
      "  metric n = m + 1\n"
      "}\n"
      "flow G on M { }\n";
  const auto map = build_source_map(src);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->flow_entries.size(), 2u);
  const FlowSourceEntry& f = map->flow_entries[0];
  ASSERT_EQ(f.prune_spans.size(), 3u);
  EXPECT_EQ(show(f.prune_spans[0]), show(text_range(src, "prob(edge) < 0.1", "|>")));
  EXPECT_EQ(show(f.prune_spans[1]), show(text_range(src, "weight(edge) > 2", "export")));
  EXPECT_EQ(show(f.prune_spans[2]), show(text_range(src, "prob(edge) < 0.5 or weight(edge) > 1", "metric m")));
  ASSERT_EQ(f.metric_spans.size(), 2u);
  // The defining expression only, not the statement; a one-step pipeline
  // reaches up to the next token.
  EXPECT_EQ(show(f.metric_spans[0]), show(text_range(src, "nodes(P) |> count()", "metric n")));
  EXPECT_EQ(show(f.metric_spans[1]), show(text_range(src, "m + 1", "}")));
  EXPECT_TRUE(map->flow_entries[1].metric_spans.empty());
  EXPECT_TRUE(map->flow_entries[1].prune_spans.empty());
}

TEST(SourceMap, NoMapWithoutAParse) {
  EXPECT_FALSE(build_source_map("rule r on M {"));
  const auto empty = build_source_map("  // nothing\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->belief_model_spans.empty());
}

}  // namespace
}  // namespace nivorel::validate

namespace nivorel::validate {
namespace {

// A tree built by hand next to the source it stands for: the entry looks its
// spans up by position.
ast::ProgramAst rule_program(std::string mode) {
  ast::ProgramAst p;
  ast::RuleDef r;
  r.name = "r";
  r.on_model = "M";
  r.where_expr = ast::ExprAst::var("zz");
  r.mode = std::move(mode);
  p.rules.push_back(std::move(r));
  return p;
}

TEST(ValidationEntry, SpansFromTheSecondParse) {
  const std::string src = "rule r on M {\n  /* ✓ */ where zz\n}\n";
  EXPECT_EQ(validate_program_with_source(rule_program("fixpoint"), src).error().as<errors::FrontendError::Diagnostic>()
                .diagnostic.display(),
            "validation error [rule 'r' where clause]: unknown variable 'zz' (at 2:17-3:1)");
  // The mode check reports no span, map or not.
  EXPECT_EQ(validate_program_with_source(rule_program("loop"), src).error().as<errors::FrontendError::Diagnostic>()
                .diagnostic.display(),
            "validation error [rule 'r' where clause]: Rule 'r' has unknown mode 'loop' (expected 'for_each' or "
            "'fixpoint')");
}

TEST(ValidationEntry, SourceThatDoesNotParseGivesNoSpan) {
  EXPECT_EQ(validate_program_with_source(rule_program("fixpoint"), "rule r on M { where")
                .error()
                .as<errors::FrontendError::Diagnostic>()
                .diagnostic.display(),
            "validation error [rule 'r' where clause]: unknown variable 'zz'");
}

}  // namespace
}  // namespace nivorel::validate
