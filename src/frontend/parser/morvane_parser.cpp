#include "frontend/parser/morvane_parser.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "frontend/parser/grammar.hpp"
#include "frontend/parser/limits.hpp"
#include "frontend/parser/peg_runtime.hpp"

namespace nivorel::parser {
namespace {

using RuleFn = bool (*)(peg::Ctx&);

// Every rule's match function, indexed by its kind.
#define NIVOREL_ENTRY(name) &grammar::name::template m<peg::kPlain>,
constexpr std::array<RuleFn, kRuleCount> kRuleFns = {NIVOREL_RULES(NIVOREL_ENTRY)};
#undef NIVOREL_ENTRY

#define NIVOREL_KIND(name) grammar::name::kind,
constexpr std::array<Rule, kRuleCount> kRuleKinds = {NIVOREL_RULES(NIVOREL_KIND)};
#undef NIVOREL_KIND

constexpr bool kinds_in_order() {
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    if (static_cast<std::size_t>(kRuleKinds[i]) != i) return false;
  }
  return true;
}
static_assert(kinds_in_order(), "grammar rules must be listed in the order of parser::Rule");

}  // namespace

util::Result<ParseTree, SyntaxError> MorvaneParser::parse(Rule rule, std::string_view input) {
  if (input.size() > kMaxInputBytes) return util::fail(make_too_large_error(input));

  peg::Ctx c(input);
  // Sources run at about one pair per three bytes; beyond a few hundred
  // megabytes of pairs the vector grows as needed instead.
  c.nodes.reserve(std::min<std::size_t>(input.size() / 3, std::size_t{1} << 24) + 64);
  const bool ok = kRuleFns[static_cast<std::size_t>(rule)](c);

  if (c.aborted) return util::fail(make_nesting_error(input, c.abort_pos));
  if (!ok) return util::fail(make_expected_error(input, c.err_pos, std::move(c.expected)));

  const std::uint32_t first_top = c.link_children(0, c.count());
  return ParseTree(input, c.take_nodes(), first_top);
}

}  // namespace nivorel::parser
