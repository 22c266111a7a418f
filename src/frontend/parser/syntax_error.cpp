#include "frontend/parser/syntax_error.hpp"

#include <algorithm>
#include <string>

#include "frontend/parser/limits.hpp"
#include "frontend/parser/peg_runtime.hpp"
#include "frontend/parser/syntax_messages.hpp"

namespace nivorel::parser {
namespace {

std::string nesting_message() { return util::format(msg::kNestingTooDeep, kMaxNestingDepth); }
std::string too_large_message() { return util::format(msg::kInputTooLarge, kMaxInputBytes); }

// The source line holding `position`, without carriage returns and line
// feeds.
std::string shown_line_at(std::string_view input, std::size_t position) {
  const std::size_t last_nl = position == 0 ? std::string_view::npos
                                            : input.rfind('\n', position - 1);
  const std::size_t begin = last_nl == std::string_view::npos ? 0 : last_nl + 1;
  std::size_t end = input.find('\n', position);
  if (end == std::string_view::npos) end = input.size();
  std::string line;
  line.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (input[i] != '\r' && input[i] != '\n') line.push_back(input[i]);
  }
  return line;
}

// A tab for every tab among the first `count` characters of `line`, a space
// for every other character.
std::string underline(std::string_view line, std::size_t count) {
  std::string out;
  std::uint32_t p = 0;
  const auto n = static_cast<std::uint32_t>(line.size());
  for (std::size_t i = 0; i < count && p < n; ++i) {
    out.push_back(line[p] == '\t' ? '\t' : ' ');
    p += peg::char_len(line.data(), p, n);
  }
  return out;
}

SyntaxError make_error(std::string_view input, std::size_t position, std::string message,
                       SyntaxErrorKind kind) {
  SyntaxError e;
  e.position = position;
  e.pos = line_col_at(input, position);
  e.shown_line = shown_line_at(input, position);
  e.message = std::move(message);
  e.kind = kind;
  return e;
}

std::string render_with_line(const LineCol& lc, std::string_view shown,
                             std::string_view message) {
  const std::string line_no = std::to_string(lc.line);
  const std::string margin(line_no.size(), ' ');
  std::string out;
  out.reserve(shown.size() * 2 + message.size() + 64);
  out += margin;
  out += "--> ";
  out += line_no;
  out += ':';
  out += std::to_string(lc.col);
  out += '\n';
  out += margin;
  out += " |\n";
  out += line_no;
  out += " | ";
  out += shown;
  out += '\n';
  out += margin;
  out += " | ";
  out += underline(shown, lc.col - 1);
  out += "^---\n";
  out += margin;
  out += " |\n";
  out += margin;
  out += " = ";
  out += message;
  return out;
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
  return render_with_line(line_col_at(input, position), shown_line_at(input, position), message);
}

SyntaxError make_expected_error(std::string_view input, std::size_t position,
                                std::vector<Rule> expected) {
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  SyntaxError e = make_error(input, position, expected_message(expected), SyntaxErrorKind::Expected);
  e.expected = std::move(expected);
  e.rendered = render_with_line(e.pos, e.shown_line, e.message);
  return e;
}

SyntaxError make_nesting_error(std::string_view input, std::size_t position) {
  SyntaxError e = make_error(input, position, nesting_message(), SyntaxErrorKind::NestingTooDeep);
  e.rendered = render_with_line(e.pos, e.shown_line, e.message);
  return e;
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
