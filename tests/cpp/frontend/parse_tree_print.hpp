// Test helpers: the parse tree written as an S-expression, so that expected
// trees can be stated as strings.
//
//   (schema_decl kw_schema_tok ident=S (block_schema ...))
//
// A pair with inner pairs prints as "(name inner...)". A pair without prints
// as its name, followed by "=text" when the text is not empty (quoted when
// it holds anything but letters, digits and "_.-+*/"); keyword tokens
// print as their bare name. In the collapsed form the one-operand levels of
// the expression ladder are left out, so `1` prints as `number=1` instead of
// nine nested pairs.
#pragma once

#include <string>
#include <string_view>

#include "frontend/parser/morvane_parser.hpp"

namespace nivorel::parser::testing {

inline bool is_ladder_level(Rule r) {
  switch (r) {
    case Rule::expr:
    case Rule::or_expr:
    case Rule::and_expr:
    case Rule::cmp_expr:
    case Rule::add_expr:
    case Rule::mul_expr:
    case Rule::unary_expr:
    case Rule::postfix:
      return true;
    default:
      return false;
  }
}

inline void append_text(std::string& out, std::string_view text) {
  bool plain = !text.empty();
  for (char ch : text) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                    (ch >= '0' && ch <= '9') || ch == '_' || ch == '.' || ch == '-' ||
                    ch == '+' || ch == '*' || ch == '/';
    plain = plain && ok;
  }
  if (plain) {
    out += text;
    return;
  }
  out += '"';
  for (char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else {
      out += ch;
    }
  }
  out += '"';
}

inline void print_pair(std::string& out, Pair p, bool collapse) {
  if (collapse && is_ladder_level(p.rule())) {
    auto inner = p.inner();
    auto it = inner.begin();
    if (it != inner.end()) {
      auto next = it;
      ++next;
      if (next == inner.end()) {
        print_pair(out, *it, collapse);
        return;
      }
    }
  }
  const std::string_view name = rule_name(p.rule());
  if (p.inner().empty()) {
    out += name;
    if (!p.text().empty() && !name.starts_with("kw_")) {
      out += '=';
      append_text(out, p.text());
    }
    return;
  }
  out += '(';
  out += name;
  for (Pair c : p.inner()) {
    out += ' ';
    print_pair(out, c, collapse);
  }
  out += ')';
}

// The top-level pairs of a parse, or "error: <message>".
inline std::string sexpr(Rule rule, std::string_view input, bool collapse = true) {
  auto tree = MorvaneParser::parse(rule, input);
  if (!tree) return "error: " + tree.error().message;
  std::string out;
  for (Pair p : tree->top()) {
    if (!out.empty()) out += ' ';
    print_pair(out, p, collapse);
  }
  return out;
}

// The first pair of kind `want` in pre-order, or an empty Pair.
inline bool find_pair(Pair p, Rule want, Pair& found) {
  if (p.rule() == want) {
    found = p;
    return true;
  }
  for (Pair c : p.inner()) {
    if (find_pair(c, want, found)) return true;
  }
  return false;
}

}  // namespace nivorel::parser::testing
