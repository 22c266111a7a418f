// Pattern-item builder: `(a:A)-[e:T]->(b:B)` into a PatternItem. The six
// children are taken by position, whatever their kind, as written.
#include <string>

#include "frontend/ast/pattern.hpp"
#include "frontend/errors/frontend_error.hpp"
#include "frontend/parser/builders.hpp"
#include "frontend/parser/rule_expr_messages.hpp"

namespace nivorel::parser {

BuildResult<ast::PatternItem> build_pattern_item(Pair pair) {
  std::string* fields[6];
  ast::PatternItem item;
  fields[0] = &item.src.var;
  fields[1] = &item.src.label;
  fields[2] = &item.edge.var;
  fields[3] = &item.edge.ty;
  fields[4] = &item.dst.var;
  fields[5] = &item.dst.label;
  auto it = pair.inner().begin();
  for (int i = 0; i < 6; ++i, ++it) {
    if (it == pair.inner().end())
      return util::fail(errors::FrontendError::parse(util::format(msg::kMissingPatternPart[i])));
    *fields[i] = std::string((*it).text());
  }
  return item;
}

}  // namespace nivorel::parser
