// Single observations: of an edge with a mode, of an edge weight, of a node
// attribute; and the node references they name.
#include <optional>
#include <string>

#include "frontend/ast/evidence.hpp"
#include "frontend/parser/decl_builders_internal.hpp"
#include "frontend/parser/decl_messages.hpp"
#include "frontend/parser/evidence_labels.hpp"
#include "frontend/parser/text_routines.hpp"

namespace nivorel::parser {
namespace {

// Matches the mode word's text exactly and case-sensitively. Any other spelling gives nullopt,
// which build_edge_stmt reports as kInvalidEvidenceMode, quoting the text.
std::optional<ast::EvidenceMode> mode_from_word(std::string_view word) {
  if (word == "present") return ast::EvidenceMode::Present;
  if (word == "absent") return ast::EvidenceMode::Absent;
  if (word == "chosen") return ast::EvidenceMode::Chosen;
  if (word == "unchosen") return ast::EvidenceMode::Unchosen;
  if (word == "forced_choice") return ast::EvidenceMode::ForcedChoice;
  return std::nullopt;
}

// Keeps only the first edge_observe child and the first evidence_mode child; later ones are
// ignored. The target is parsed before the mode is checked, so a statement with a bad target and
// no mode reports the target's error.
BuildResult<ast::ObserveStmt> build_edge_stmt(Pair stmt) {
  std::optional<Pair> target;
  std::optional<Pair> mode_pair;
  for (Pair child : stmt.inner()) {
    if (!target && child.rule() == Rule::edge_observe) target = child;
    if (!mode_pair && child.rule() == Rule::evidence_mode) mode_pair = child;
  }
  if (!target) return util::fail(build_error(util::format(msg::kMissingEdgeObserveTarget)));
  NIVOREL_ASSIGN_OR_RETURN(auto edge, parse_edge_observe_target(*target));
  if (!mode_pair) return util::fail(build_error(util::format(msg::kMissingEvidenceMode)));
  auto mode = mode_from_word(mode_pair->text());
  if (!mode) return util::fail(build_error(util::format(msg::kInvalidEvidenceMode, mode_pair->text())));
  return ast::ObserveStmt::Edge{std::move(edge.edge_type), std::move(edge.src),
                                std::move(edge.dst), *mode};
}

// The observed value and its precision annotation of a weight or an
// attribute observation; a later number or annotation replaces an earlier.
struct ObservedValue {
  std::optional<double> value;
  std::optional<double> precision;

  // Takes `child` when it is a number or a precision annotation (a bad
  // precision reported with `precision_message`); other children are left
  // to the caller.
  BuildResult<void> read(Pair child, util::Message<0> precision_message) {
    // A number that parse_number rejects ends the build of the whole statement. A later number
    // overwrites an earlier one.
    if (child.rule() == Rule::number) {
      NIVOREL_ASSIGN_OR_RETURN(auto v, parse_number(child.text()));
      value = v;
    } else if (child.rule() == Rule::precision_annot) {
      // The caller's message tells the edge-weight and attribute cases apart when the precision is
      // bad.
      NIVOREL_ASSIGN_OR_RETURN(auto p, read_precision(child, precision_message));
      precision = p;
    }
    // Any other child leaves both fields as they were and succeeds, so every child can be offered
    // here.
    return {};
  }
};

// Makes one pass over the children. The first edge_observe becomes the target, and every child,
// the target included, also goes through `observed`, so the last number and the last annotation
// win. The value is checked only after the target has parsed.
BuildResult<ast::ObserveStmt> build_edge_weight_stmt(Pair stmt) {
  std::optional<Pair> target;
  ObservedValue observed;
  for (Pair child : stmt.inner()) {
    if (child.rule() == Rule::edge_observe && !target) target = child;
    NIVOREL_TRY(observed.read(child, msg::kEdgeWeightPrecision));
  }
  if (!target) return util::fail(build_error(util::format(msg::kMissingEdgeObserveTarget)));
  NIVOREL_ASSIGN_OR_RETURN(auto edge, parse_edge_observe_target(*target));
  if (!observed.value) return util::fail(build_error(util::format(msg::kMissingEdgeWeightValue)));
  return ast::ObserveStmt::EdgeWeight{std::move(edge.edge_type), std::move(edge.src),
                                      std::move(edge.dst), *observed.value, observed.precision};
}

// Works on two levels. It first finds the statement's first attr_observe child, then reads the
// node, attribute name, value and precision from that child's own children.
BuildResult<ast::ObserveStmt> build_attr_stmt(Pair stmt) {
  std::optional<Pair> target;
  for (Pair child : stmt.inner()) {
    if (child.rule() == Rule::attr_observe) {
      target = child;
      break;
    }
  }
  if (!target) return util::fail(build_error(util::format(msg::kMissingAttrObserveTarget)));

  std::optional<ast::NodeRef> node;
  std::optional<std::string_view> attr;
  ObservedValue observed;
  for (Pair child : target->inner()) {
    // A later node_ref is built and replaces an earlier one, so the last wins; for the attribute
    // name the first ident is kept.
    if (child.rule() == Rule::node_ref) {
      NIVOREL_ASSIGN_OR_RETURN(auto ref, build_node_ref(child));
      node = std::move(ref);
    } else if (child.rule() == Rule::ident && !attr) {
      attr = child.text();
    }
    // The node_ref and ident children also reach read, which leaves them alone because they are
    // neither numbers nor annotations.
    NIVOREL_TRY(observed.read(child, msg::kAttributePrecision));
  }
  if (!node) return util::fail(build_error(util::format(msg::kMissingNodeReference)));
  if (!observed.value) return util::fail(build_error(util::format(msg::kMissingAttributeValue)));
  // A missing ident is not an error; only a missing node or a missing value fails.
  return ast::ObserveStmt::Attribute{std::move(*node), std::string(attr.value_or("")),
                                     *observed.value, observed.precision};
}

}  // namespace

// Takes either the observe_stmt wrapper, whose first inner pair becomes the statement, or one of
// the three statement pairs directly. Any other rule fails with its rule name in the message.
BuildResult<ast::ObserveStmt> build_observe_stmt(Pair pair) {
  Pair stmt = pair;
  if (pair.rule() == Rule::observe_stmt) {
    if (pair.inner().empty()) return util::fail(build_error(util::format(msg::kEmptyObserveStmt)));
    stmt = *pair.inner().begin();
  }
  switch (stmt.rule()) {
    case Rule::observe_edge_stmt:
      return build_edge_stmt(stmt);
    case Rule::observe_edge_weight_stmt:
      return build_edge_weight_stmt(stmt);
    case Rule::observe_attr_stmt:
      return build_attr_stmt(stmt);
    default:
      return util::fail(build_error(util::format(msg::kInvalidObserveRule, rule_name(stmt.rule()))));
  }
}

// The first ident is the edge type. node_ref children fill src and then dst, and once dst is set,
// later node_refs are skipped without being built. For example, children ident, A, B, C give src A
// and dst B; C is never built, so its errors never surface.
BuildResult<EdgeObserveTarget> read_edge_target(Pair pair, util::Message<0> missing_src,
                                                util::Message<0> missing_dst) {
  std::optional<std::string_view> edge_type;
  std::optional<ast::NodeRef> src;
  std::optional<ast::NodeRef> dst;
  for (Pair child : pair.inner()) {
    if (child.rule() == Rule::ident) {
      if (!edge_type) edge_type = child.text();
    } else if (child.rule() == Rule::node_ref && !dst) {
      NIVOREL_ASSIGN_OR_RETURN(auto ref, build_node_ref(child));
      (src ? dst : src) = std::move(ref);
    }
  }
  // The caller chooses the messages, so each statement form can word a missing end in its own way.
  if (!src) return util::fail(build_error(util::format(missing_src)));
  if (!dst) return util::fail(build_error(util::format(missing_dst)));
  return EdgeObserveTarget{std::string(edge_type.value_or("")), std::move(*src), std::move(*dst)};
}

BuildResult<EdgeObserveTarget> parse_edge_observe_target(Pair pair) {
  return read_edge_target(pair, msg::kMissingSourceNode, msg::kMissingDestinationNode);
}

// The pair after the node type decides the form. node_ref_bracket takes the label from a string
// inside it, and node_ref_call takes it from its first inner pair through read_label; any other
// rule fails.
BuildResult<ast::NodeRef> build_node_ref(Pair pair) {
  PairCursor cursor(pair);
  NIVOREL_ASSIGN_OR_RETURN(auto node_type, extract_ident(cursor, msg::kMissingNodeTypeInRef));
  if (cursor.done()) return util::fail(build_error(util::format(msg::kMissingNodeLabel)));
  Pair form = cursor.next();

  if (form.rule() == Rule::node_ref_bracket) {
    PairCursor inside(form);
    NIVOREL_ASSIGN_OR_RETURN(auto label, extract_string(inside, msg::kMissingLabelInRef));
    return ast::NodeRef{std::move(node_type), std::move(label)};
  }
  if (form.rule() == Rule::node_ref_call) {
    if (form.inner().empty()) return util::fail(build_error(util::format(msg::kMissingLabelInCall)));
    NIVOREL_ASSIGN_OR_RETURN(auto label, read_label(*form.inner().begin(), msg::kEmptyLabelInCall, msg::kInvalidNodeLabelToken));
    return ast::NodeRef{std::move(node_type), std::move(label)};
  }
  return util::fail(build_error(util::format(msg::kInvalidNodeRefSyntax)));
}

}  // namespace nivorel::parser
