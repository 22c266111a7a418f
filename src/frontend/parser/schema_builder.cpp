// Schema declarations: node types with their attributes, and edge types.
#include "frontend/ast/schema.hpp"
#include "frontend/parser/builders.hpp"
#include "frontend/parser/decl_messages.hpp"
#include "frontend/parser/text_routines.hpp"

namespace nivorel::parser {
namespace {

// Reads children by position, not by rule kind. The first inner pair is the attribute name and the
// second its type; any further pairs are ignored, and each missing position has its own message.
BuildResult<ast::AttrDef> build_attr_decl(Pair pair) {
  auto inner = pair.inner();
  auto it = inner.begin();
  if (it == inner.end()) return util::fail(build_error(util::format(msg::kMissingAttributeName)));
  ast::AttrDef attr;
  attr.name = std::string((*it).text());
  ++it;
  if (it == inner.end()) return util::fail(build_error(util::format(msg::kMissingAttributeType)));
  attr.ty = std::string((*it).text());
  return attr;
}

// The first ident child names the node and later idents are skipped. Attributes are built in
// source order, and the first failing one ends the build. A node without any ident keeps an empty
// name rather than failing.
BuildResult<ast::NodeDef> build_node_decl(Pair pair) {
  ast::NodeDef node;
  for (Pair child : pair.inner()) {
    if (child.rule() == Rule::ident) {
      if (node.name.empty()) node.name = std::string(child.text());
    } else if (child.rule() == Rule::attr_decl) {
      NIVOREL_ASSIGN_OR_RETURN(auto attr, build_attr_decl(child));
      node.attrs.push_back(std::move(attr));
    }
  }
  return node;
}

// Only the first ident child is used; with none, the edge declaration fails.
BuildResult<ast::EdgeDef> build_edge_decl(Pair pair) {
  for (Pair child : pair.inner()) {
    if (child.rule() == Rule::ident) return ast::EdgeDef{std::string(child.text())};
  }
  return util::fail(build_error(util::format(msg::kMissingEdgeName)));
}

}  // namespace

// The first ident names the schema. Node and edge declarations from every block_schema child are
// appended in source order, so several blocks accumulate into one schema.
BuildResult<ast::Schema> build_schema(Pair pair) {
  ast::Schema schema;
  for (Pair child : pair.inner()) {
    if (child.rule() == Rule::ident) {
      if (schema.name.empty()) schema.name = std::string(child.text());
    } else if (child.rule() == Rule::block_schema) {
      for (Pair item : child.inner()) {
        if (item.rule() == Rule::node_decl) {
          NIVOREL_ASSIGN_OR_RETURN(auto node, build_node_decl(item));
          schema.nodes.push_back(std::move(node));
        } else if (item.rule() == Rule::edge_decl) {
          NIVOREL_ASSIGN_OR_RETURN(auto edge, build_edge_decl(item));
          schema.edges.push_back(std::move(edge));
        }
      }
    }
  }
  return schema;
}

}  // namespace nivorel::parser
