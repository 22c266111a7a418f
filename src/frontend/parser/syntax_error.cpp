#include "frontend/parser/syntax_error.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "frontend/parser/limits.hpp"
#include "frontend/parser/peg_runtime.hpp"
#include "frontend/parser/syntax_messages.hpp"

namespace nivorel::parser {
namespace {

std::string nesting_message() { return util::format(msg::kNestingTooDeep, kMaxNestingDepth); }
std::string too_large_message() { return util::format(msg::kInputTooLarge, kMaxInputBytes); }

// The bounds of the source line holding `position` (its line feed excluded).
std::pair<std::size_t, std::size_t> line_bounds(std::string_view input, std::size_t position) {
  const std::size_t last_nl = position == 0 ? std::string_view::npos : input.rfind('\n', position - 1);
  const std::size_t begin = last_nl == std::string_view::npos ? 0 : last_nl + 1;
  std::size_t end = input.find('\n', position);
  if (end == std::string_view::npos) end = input.size();
  return {begin, end};
}

// The six-line text, written once into a string of its final size: the
// source line may be the whole input, so neither it nor its underline is
// ever copied on its own. `line` is the source line as it stands in the
// input; its carriage returns are left out.
std::string render_with_line(const LineCol& lc, std::string_view line, std::string_view message) {
  const std::string line_no = std::to_string(lc.line);
  const std::string col_no = std::to_string(lc.col);
  const std::size_t carriage_returns = static_cast<std::size_t>(std::count(line.begin(), line.end(), '\r'));
  const std::size_t shown = line.size() - carriage_returns;
  std::string out;
  // At most one underline character per byte of the shown line.
  out.reserve(7 * line_no.size() + col_no.size() + 2 * shown + message.size() + 32);
  const auto margin = [&] { out.append(line_no.size(), ' '); };
  margin();
  out += "--> ";
  out += line_no;
  out += ':';
  out += col_no;
  out += '\n';
  margin();
  out += " |\n";
  out += line_no;
  out += " | ";
  const std::size_t shown_start = out.size();
  for (char ch : line) {
    if (ch != '\r') out.push_back(ch);
  }
  const std::size_t shown_end = out.size();
  out += '\n';
  margin();
  out += " | ";
  // A tab for every tab among the first col - 1 characters of the shown
  // line, a space for every other character. (The shown line is read in
  // place: `out` does not grow past its reserved size meanwhile.)
  const char* shown_text = out.data() + shown_start;
  const auto n = static_cast<std::uint32_t>(shown_end - shown_start);
  std::uint32_t p = 0;
  for (std::size_t i = 0; i + 1 < lc.col && p < n; ++i) {
    out.push_back(shown_text[p] == '\t' ? '\t' : ' ');
    p += peg::char_len(shown_text, p, n);
  }
  out += "^---\n";
  margin();
  out += " |\n";
  margin();
  out += " = ";
  out += message;
  return out;
}

SyntaxError make_error(std::string_view input, std::size_t position, std::string message,
                       SyntaxErrorKind kind) {
  SyntaxError e;
  e.position = position;
  e.pos = line_col_at(input, position);
  e.message = std::move(message);
  e.kind = kind;
  const auto [begin, end] = line_bounds(input, position);
  e.rendered = render_with_line(e.pos, input.substr(begin, end - begin), e.message);
  return e;
}

}  // namespace

std::string expected_message(const std::vector<Rule>& expected) {
  // Only a silent rule run on its own can fail without recording a rule.
  if (expected.empty()) return util::format(msg::kUnknownParsingError);
  std::string list;
  const std::size_t n = expected.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) {
      const util::Message<0>& sep =
          n == 2 ? msg::kOrSeparator : (i + 1 == n ? msg::kLastListSeparator : msg::kListSeparator);
      util::format_to(list, sep);
    }
    list += rule_name(expected[i]);
  }
  return util::format(msg::kExpected, list);
}

std::string render_syntax_error(std::string_view input, std::size_t position,
                                std::string_view message) {
  const auto [begin, end] = line_bounds(input, position);
  return render_with_line(line_col_at(input, position), input.substr(begin, end - begin), message);
}

SyntaxError make_expected_error(std::string_view input, std::size_t position,
                                std::vector<Rule> expected) {
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  SyntaxError e = make_error(input, position, expected_message(expected), SyntaxErrorKind::Expected);
  e.expected = std::move(expected);
  return e;
}

SyntaxError make_nesting_error(std::string_view input, std::size_t position) {
  return make_error(input, position, nesting_message(), SyntaxErrorKind::NestingTooDeep);
}

SyntaxError make_too_large_error(std::string_view /*input*/) {
  // The input is not scanned: its first line alone may be gigabytes long.
  SyntaxError e;
  e.message = too_large_message();
  e.kind = SyntaxErrorKind::InputTooLarge;
  e.rendered = render_with_line(e.pos, "", e.message);
  return e;
}

}  // namespace nivorel::parser
