// Where the declarations of a program and their parts stand in the source.
//
// The syntax tree keeps no positions, so validation parses the source once
// more and records, per declaration kind and in source order, the ranges a
// diagnostic can point at. Entries are found by position only: the n-th
// entry belongs to the n-th item of the same kind in the program.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "frontend/errors/frontend_error.hpp"
#include "frontend/parser/line_index.hpp"
#include "frontend/parser/pairs.hpp"

namespace nivorel::validate {

using parser::LineIndex;

struct RuleSourceEntry {
  // One range per action statement, in source order (the order of the
  // rule's actions).
  std::vector<errors::SourceRange> action_spans;
  // The where expression alone, without the keyword.
  std::optional<errors::SourceRange> where_span;
};

struct FlowSourceEntry {
  // One range per metric: its defining expression, not the whole statement.
  std::vector<errors::SourceRange> metric_spans;
  // One range per prune_edges transform of the flow, counted through all
  // its graph statements: the predicate after the where keyword.
  std::vector<errors::SourceRange> prune_spans;
};

struct ValidationSourceMap {
  std::vector<errors::SourceRange> belief_model_spans;
  std::vector<errors::SourceRange> evidence_spans;
  std::vector<RuleSourceEntry> rule_entries;
  std::vector<FlowSourceEntry> flow_entries;
};

// Parses `source` again and collects the map; none when it does not parse.
std::optional<ValidationSourceMap> build_source_map(std::string_view source);

// Adds the entries of one top-level declaration pair.
void collect_decl_source(parser::Pair pair, const LineIndex& lines, ValidationSourceMap& map);
// Adds the range of every action statement of an action_block pair.
void collect_action_spans(parser::Pair block, const LineIndex& lines,
                          std::vector<errors::SourceRange>& spans);
// Adds the predicate range of every prune_edges transform below `pair`.
void collect_prune_predicate_spans(parser::Pair pair, const LineIndex& lines,
                                   std::vector<errors::SourceRange>& spans);

// The entry of `list` at `index`, when there is one.
template <class T>
const T* entry_at(const std::vector<T>* list, std::size_t index) {
  if (list == nullptr || index >= list->size()) return nullptr;
  return &(*list)[index];
}

}  // namespace nivorel::validate
