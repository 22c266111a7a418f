// Belief-model declarations: per node type the posteriors of its attributes,
// per edge type the existence posterior and an optional weight posterior.
#include <optional>
#include <string>

#include "frontend/ast/schema.hpp"
#include "frontend/parser/decl_builders_internal.hpp"
#include "frontend/parser/decl_messages.hpp"
#include "frontend/parser/text_routines.hpp"

namespace nivorel::parser {
namespace {

// Accepts the generic posterior_type rule as well as the three concrete posterior rules, and
// whichever is found is handed to build_posterior_type.
bool is_posterior_kind(Rule rule) {
  return rule == Rule::posterior_type || rule == Rule::gaussian_posterior ||
         rule == Rule::bernoulli_posterior || rule == Rule::categorical_posterior;
}

// "[ident, number]": the rule names of the pair's children.
std::string child_rule_list(Pair pair) {
  // Example: children ident and number give "[ident, number]", and a pair with no children gives
  // "[]". Its text fills kMissingPosteriorType.
  std::string out = "[";
  bool first = true;
  for (Pair child : pair.inner()) {
    if (!first) out += ", ";
    first = false;
    out += rule_name(child.rule());
  }
  out += "]";
  return out;
}

}  // namespace

// The first direct ident is the node type and later ones are ignored. For each attr_belief_decl,
// the first ident and the first posterior child are picked independently of their order. The first
// error ends the build with no partial node. Attributes keep source order and duplicates are not
// merged.
BuildResult<ast::NodeBeliefDecl> build_node_belief(Pair pair) {
  ast::NodeBeliefDecl node;
  for (Pair child : pair.inner()) {
    if (child.rule() == Rule::ident) {
      if (node.node_type.empty()) node.node_type = std::string(child.text());
      continue;
    }
    if (child.rule() != Rule::attr_belief_decl) continue;
    std::optional<Pair> name;
    std::optional<Pair> posterior;
    for (Pair part : child.inner()) {
      if (!name && part.rule() == Rule::ident) name = part;
      if (!posterior && is_posterior_kind(part.rule())) posterior = part;
    }
    if (!name) return util::fail(build_error(util::format(msg::kMissingAttributeName)));
    if (!posterior) {
      return util::fail(build_error(util::format(msg::kMissingPosteriorType, child_rule_list(child))));
    }
    NIVOREL_ASSIGN_OR_RETURN(auto built, build_posterior_type(*posterior));
    node.attrs.emplace_back(std::string(name->text()), std::move(built));
  }
  return node;
}

BuildResult<ast::EdgeBeliefDecl> build_edge_belief(Pair pair) {
  std::string edge_type;
  std::optional<ast::PosteriorType> exist;
  std::optional<ast::PosteriorType> weight;
  for (Pair child : pair.inner()) {
    if (child.rule() == Rule::ident) {
      if (edge_type.empty()) edge_type = std::string(child.text());
      continue;
    }
    // Exist lines and weight lines share one walk. Only the first posterior child of a line is
    // built, and other child rules are skipped.
    const bool is_exist = child.rule() == Rule::exist_belief_decl;
    if (!is_exist && child.rule() != Rule::edge_weight_belief_decl) continue;
    for (Pair part : child.inner()) {
      if (!is_posterior_kind(part.rule())) continue;
      NIVOREL_ASSIGN_OR_RETURN(auto built, build_posterior_type(part));
      // A later line of the same kind replaces an earlier one.
      (is_exist ? exist : weight) = std::move(built);
      break;
    }
  }
  // An exist posterior is required and a weight posterior is optional. `edge_type` stays empty if
  // no ident child came.
  if (!exist) return util::fail(build_error(util::format(msg::kMissingExistPosterior)));
  return ast::EdgeBeliefDecl{std::move(edge_type), std::move(*exist), std::move(weight)};
}

// The first ident child is the model name and the second fills on_schema, with emptiness serving
// as the unset test. Each belief_model_body sets `source` through block_src and appends its node
// and edge declarations in order. Any other item rule is skipped.
BuildResult<ast::BeliefModel> build_belief_model(Pair pair, std::string_view source) {
  ast::BeliefModel model;
  for (Pair child : pair.inner()) {
    if (child.rule() == Rule::ident) {
      if (model.name.empty()) {
        model.name = std::string(child.text());
      } else if (model.on_schema.empty()) {
        model.on_schema = std::string(child.text());
      }
      continue;
    }
    if (child.rule() != Rule::belief_model_body) continue;
    model.source = block_src(child, source);
    for (Pair item : child.inner()) {
      if (item.rule() == Rule::node_belief_decl) {
        NIVOREL_ASSIGN_OR_RETURN(auto node, build_node_belief(item));
        model.nodes.push_back(std::move(node));
      } else if (item.rule() == Rule::edge_belief_decl) {
        NIVOREL_ASSIGN_OR_RETURN(auto edge, build_edge_belief(item));
        model.edges.push_back(std::move(edge));
      }
    }
  }
  return model;
}

}  // namespace nivorel::parser
