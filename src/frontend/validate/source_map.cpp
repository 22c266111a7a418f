/*
 * Re-parses the source to record source ranges for the parts that validation reports on. These are
 * whole belief-model and evidence declarations, each rule's where expression and action
 * statements, and each flow's metric expressions and prune predicates. build_source_map walks the
 * program's declarations in order, and collect_decl_source appends one entry per declaration of a
 * tracked kind. The body collectors append spans in source order, so consumers look a span up by
 * position. A failed parse yields no map, and validation proceeds without spans.
 */
#include "frontend/validate/source_map.hpp"

#include "frontend/parser/morvane_parser.hpp"

namespace nivorel::validate {

namespace {

using parser::Pair;
using parser::Rule;

errors::SourceRange range_of(Pair pair, const LineIndex& lines) {
  const parser::LineCol start = lines.at(pair.start());
  const parser::LineCol end = lines.at(pair.end());
  return errors::SourceRange{start.line, start.col, end.line, end.col};
}

// The clauses of one rule_body: action blocks in source order, and the where
// expression the way the tree builder keeps it (a plain where clause
// replaces an earlier one; a short-form rule's where only fills an empty
// slot).
void collect_rule_body(Pair body, const LineIndex& lines, RuleSourceEntry& entry) {
  // Action blocks from every clause kind append to the same list, so actions are numbered across
  // clauses in source order.
  for (Pair clause : body.inner()) {
    switch (clause.rule()) {
      case Rule::sugar_rule:
      case Rule::for_sugar:
        for (Pair part : clause.inner()) {
          if (part.rule() == Rule::action_block) {
            collect_action_spans(part, lines, entry.action_spans);
          } else if (part.rule() == Rule::expr && !entry.where_span) {
            entry.where_span = range_of(part, lines);
          }
        }
        break;
      case Rule::where_clause:
        for (Pair part : clause.inner()) {
          if (part.rule() == Rule::action_block) {
            collect_action_spans(part, lines, entry.action_spans);
          } else if (part.rule() == Rule::expr) {
            entry.where_span = range_of(part, lines);
          }
        }
        break;
      case Rule::action_clause:
        for (Pair part : clause.inner()) {
          if (part.rule() == Rule::action_block) collect_action_spans(part, lines, entry.action_spans);
        }
        break;
      default:
        break;  // patterns and modes carry no span
    }
  }
}

void collect_flow_body(Pair body, const LineIndex& lines, FlowSourceEntry& entry) {
  // A metric statement contributes at most one span, taken from its first builder or plain
  // expression child. Graph statements are searched for prune predicates at any depth.
  for (Pair stmt : body.inner()) {
    if (stmt.rule() == Rule::graph_stmt) {
      collect_prune_predicate_spans(stmt, lines, entry.prune_spans);
    } else if (stmt.rule() == Rule::metric_stmt) {
      for (Pair part : stmt.inner()) {
        if (part.rule() == Rule::metric_builder_expr || part.rule() == Rule::expr) {
          entry.metric_spans.push_back(range_of(part, lines));
          break;
        }
      }
    }
  }
}

}  // namespace

void collect_action_spans(Pair block, const LineIndex& lines, std::vector<errors::SourceRange>& spans) {
  for (Pair child : block.inner()) {
    switch (child.rule()) {
      case Rule::action_stmt: {
        auto inner = child.inner();
        // A wrapped action statement takes the range of its first inner child, or of the wrapper
        // itself when it has none.
        spans.push_back(range_of(inner.empty() ? child : *inner.begin(), lines));
        break;
      }
      case Rule::let_stmt:
      case Rule::nbnudge_stmt:
      case Rule::soft_update_stmt:
      case Rule::delete_stmt:
      case Rule::suppress_stmt:
        spans.push_back(range_of(child, lines));
        break;
      default:
        break;
    }
  }
}

void collect_prune_predicate_spans(Pair pair, const LineIndex& lines,
                                   std::vector<errors::SourceRange>& spans) {
  // Depth-first in source order with an explicit stack: a prune transform
  // contributes its predicate and is not entered.
  std::vector<Pair> stack{pair};
  std::vector<Pair> children;
  while (!stack.empty()) {
    const Pair p = stack.back();
    stack.pop_back();
    // A prune transform adds the range of its first expression child. Its subtree is skipped, so a
    // prune nested inside it adds no span of its own.
    if (p.rule() == Rule::prune_edges_tr) {
      for (Pair part : p.inner()) {
        if (part.rule() == Rule::expr) {
          spans.push_back(range_of(part, lines));
          break;
        }
      }
      continue;
    }
    children.clear();
    // Children are gathered first and pushed in reverse, so the first child is popped next and
    // source order is kept.
    for (Pair child : p.inner()) children.push_back(child);
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

void collect_decl_source(Pair pair, const LineIndex& lines, ValidationSourceMap& map) {
  switch (pair.rule()) {
    case Rule::belief_model_decl:
      map.belief_model_spans.push_back(range_of(pair, lines));
      break;
    case Rule::evidence_decl:
      map.evidence_spans.push_back(range_of(pair, lines));
      break;
    case Rule::rule_decl: {
      RuleSourceEntry entry;
      // A rule entry is appended even when the rule has no body, so there is one entry per rule
      // declaration.
      for (Pair part : pair.inner()) {
        if (part.rule() == Rule::rule_body) collect_rule_body(part, lines, entry);
      }
      map.rule_entries.push_back(std::move(entry));
      break;
    }
    case Rule::flow_decl: {
      FlowSourceEntry entry;
      for (Pair part : pair.inner()) {
        if (part.rule() == Rule::flow_body) {
          collect_flow_body(part, lines, entry);
          break;
        }
      }
      map.flow_entries.push_back(std::move(entry));
      break;
    }
    default:
      break;
  }
}

std::optional<ValidationSourceMap> build_source_map(std::string_view source) {
  auto parsed = parser::MorvaneParser::parse(Rule::program, source);
  if (!parsed) return std::nullopt;  // validation runs on without spans
  const parser::ParseTree& tree = *parsed;
  auto top = tree.top();
  if (top.empty()) return std::nullopt;

  const LineIndex lines(source);
  ValidationSourceMap map;
  const Pair program = *top.begin();
  // A declaration may sit under a decl wrapper, whose children are collected, or directly under
  // the program.
  for (Pair child : program.inner()) {
    if (child.rule() == Rule::decl) {
      for (Pair decl : child.inner()) collect_decl_source(decl, lines, map);
    } else {
      collect_decl_source(child, lines, map);
    }
  }
  return map;
}

}  // namespace nivorel::validate
