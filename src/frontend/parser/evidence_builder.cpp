// Evidence declarations: a named block of observations for one belief model.
// Statements and groups append their observations in source order.
#include <string>
#include <vector>

#include "frontend/ast/evidence.hpp"
#include "frontend/parser/decl_builders_internal.hpp"
#include "frontend/parser/decl_messages.hpp"
#include "frontend/parser/evidence_labels.hpp"
#include "frontend/parser/text_routines.hpp"

namespace nivorel::parser {
namespace {

// One `Attribute` per attribute of every entry of a node group.
BuildResult<void> build_node_group_into(Pair group, std::vector<ast::ObserveStmt>& out) {
  // The cursor reads the node type first; every later child that is a node_entry becomes one
  // entry, and children of any other rule are skipped.
  PairCursor cursor(group);
  NIVOREL_ASSIGN_OR_RETURN(auto node_type, extract_ident(cursor, msg::kMissingNodeTypeInGroup));

  while (!cursor.done()) {
    Pair entry = cursor.next();
    if (entry.rule() != Rule::node_entry) continue;
    auto inner = entry.inner();
    auto it = inner.begin();
    // An entry's first child is its label. An entry with no children fails the whole group, and
    // the Attributes already appended for earlier entries stay in `out`.
    if (it == inner.end()) return util::fail(build_error(util::format(msg::kMissingNodeLabelInEntry)));
    NIVOREL_ASSIGN_OR_RETURN(auto label, read_label(*it, msg::kEmptyNodeLabel, msg::kInvalidNodeLabelToken));

    // Each node_attr_kv after the label yields one Attribute on the same NodeRef. For example, an
    // entry labelled a with attributes x and y appends two observations, (type, a, x) and then
    // (type, a, y).
    for (++it; it != inner.end(); ++it) {
      Pair kv = *it;
      if (kv.rule() != Rule::node_attr_kv) continue;
      auto parts = kv.inner();
      auto part = parts.begin();
      if (part == parts.end()) return util::fail(build_error(util::format(msg::kMissingAttrName)));
      std::string_view attr = (*part).text();
      ++part;
      if (part == parts.end()) return util::fail(build_error(util::format(msg::kMissingAttrValue)));
      NIVOREL_ASSIGN_OR_RETURN(auto value, parse_number((*part).text()));
      // Only the third child can be the annotation; later ones are not read.
      std::optional<double> precision;
      ++part;
      if (part != parts.end() && (*part).rule() == Rule::precision_annot) {
        // An annotation whose name is not exactly precision fails the group with
        // kNodeEntryPrecision.
        NIVOREL_ASSIGN_OR_RETURN(auto p, read_precision(*part, msg::kNodeEntryPrecision));
        precision = p;
      }
      out.push_back(ast::ObserveStmt::Attribute{ast::NodeRef{node_type, label}, std::string(attr),
                                                value, precision});
    }
  }
  return {};
}

// Only the first edge_observe child is read, and any later one is ignored. The edge keeps the mode
// the caller chose, Chosen or Unchosen, and a statement with no edge_observe fails with
// kMissingChooseTarget.
BuildResult<ast::ObserveStmt> build_choice_stmt(Pair stmt, ast::EvidenceMode mode) {
  for (Pair child : stmt.inner()) {
    if (child.rule() != Rule::edge_observe) continue;
    NIVOREL_ASSIGN_OR_RETURN(auto edge, read_edge_target(child, msg::kMissingChooseSrc, msg::kMissingChooseDst));
    return ast::ObserveStmt::Edge{std::move(edge.edge_type), std::move(edge.src),
                                  std::move(edge.dst), mode};
  }
  return util::fail(build_error(util::format(msg::kMissingChooseTarget)));
}

}  // namespace

BuildResult<void> build_edge_group_into(Pair pair, std::vector<ast::ObserveStmt>& out) {
  PairCursor cursor(pair);
  // The three leading identifiers are, in order, the edge type, the source node type and the
  // destination node type, so each entry supplies only its two labels.
  NIVOREL_ASSIGN_OR_RETURN(auto edge_type, extract_ident(cursor, msg::kMissingEdgeTypeInGroup));
  NIVOREL_ASSIGN_OR_RETURN(auto src_type, extract_ident(cursor, msg::kMissingSrcTypeInGroup));
  NIVOREL_ASSIGN_OR_RETURN(auto dst_type, extract_ident(cursor, msg::kMissingDstTypeInGroup));

  while (!cursor.done()) {
    Pair entry = cursor.next();
    if (entry.rule() != Rule::edge_entry) continue;
    PairCursor parts(entry);
    // All three children must be present before either label is read, so an entry missing its
    // arrow reports that even when its left label is also invalid.
    if (parts.done()) return util::fail(build_error(util::format(msg::kMissingLeftLabel)));
    Pair left = parts.next();
    if (parts.done()) return util::fail(build_error(util::format(msg::kMissingArrow)));
    Pair arrow = parts.next();
    if (parts.done()) return util::fail(build_error(util::format(msg::kMissingRightLabel)));
    Pair right = parts.next();
    NIVOREL_ASSIGN_OR_RETURN(auto src_label, read_label(left, msg::kEmptyNodeLabel, msg::kInvalidLabelToken));
    NIVOREL_ASSIGN_OR_RETURN(auto dst_label, read_label(right, msg::kEmptyNodeLabel, msg::kInvalidLabelToken));
    // Only the exact text -> gives Present; any other arrow text gives Absent.
    const auto mode = arrow.text() == "->" ? ast::EvidenceMode::Present : ast::EvidenceMode::Absent;
    out.push_back(ast::ObserveStmt::Edge{edge_type, ast::NodeRef{src_type, std::move(src_label)},
                                         ast::NodeRef{dst_type, std::move(dst_label)}, mode});
  }
  return {};
}

BuildResult<ast::EvidenceDef> build_evidence(Pair pair, std::string_view source) {
  ast::EvidenceDef evidence;
  // The first identifier names the evidence and the second names the model it is on; any further
  // identifier is ignored.
  for (Pair child : pair.inner()) {
    if (child.rule() == Rule::ident) {
      if (evidence.name.empty()) {
        evidence.name = std::string(child.text());
      } else if (evidence.on_model.empty()) {
        evidence.on_model = std::string(child.text());
      }
      continue;
    }
    if (child.rule() != Rule::evidence_body) continue;
    // Each evidence_body overwrites source, but its items append to the same list. With several
    // bodies, source is the last body's block and the observations come from all bodies.
    evidence.source = block_src(child, source);
    for (Pair item : child.inner()) {
      // Every case appends to evidence.observations, so the list keeps source order across groups
      // and statements. Items of other rules are skipped, and the first failing item fails the
      // whole evidence.
      switch (item.rule()) {
        case Rule::node_group:
          NIVOREL_TRY(build_node_group_into(item, evidence.observations));
          break;
        case Rule::edge_group:
          NIVOREL_TRY(build_edge_group_into(item, evidence.observations));
          break;
        case Rule::choose_stmt:
        case Rule::unchoose_stmt: {
          const auto mode = item.rule() == Rule::choose_stmt ? ast::EvidenceMode::Chosen
                                                             : ast::EvidenceMode::Unchosen;
          NIVOREL_ASSIGN_OR_RETURN(auto obs, build_choice_stmt(item, mode));
          evidence.observations.push_back(std::move(obs));
          break;
        }
        case Rule::observe_stmt: {
          NIVOREL_ASSIGN_OR_RETURN(auto obs, build_observe_stmt(item));
          evidence.observations.push_back(std::move(obs));
          break;
        }
        default:
          break;
      }
    }
  }
  return evidence;
}

}  // namespace nivorel::parser
