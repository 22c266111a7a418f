/*
 * Tests Message format strings. Each `{}` hole is filled by the next argument, `{{` and `}}` are
 * written as single braces, and format_to appends to the string it is given. It also checks the
 * text produced for strings, characters, integers at their limits, doubles and Fixed values. In
 * every constant here, the template argument equals the number of holes in the text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "util/message.hpp"

namespace nivorel::util {
namespace {

constexpr Message<0> kPlain{"no holes here"};
constexpr Message<0> kBraces{"{{literal}} and }}"};
constexpr Message<1> kOne{"value '{}'"};
constexpr Message<2> kEdges{"{}{}"};
// This reads as an escaped brace, a hole, an escaped brace, a space, a hole, a space, `{{}}`
// (which prints as `{}`) and a final hole; with 1, 2, 3 that gives "{1} 2 {}3".
constexpr Message<3> kMixed{"{{{}}} {} {{}}{}"};

TEST(MessageFormat, FillsHolesInOrderAndUnescapesBraces) {
  EXPECT_EQ(format(kPlain), "no holes here");
  EXPECT_EQ(format(kBraces), "{literal} and }");
  EXPECT_EQ(format(kOne, "x"), "value 'x'");
  EXPECT_EQ(format(kEdges, "a", "b"), "ab");
  // An argument holding braces or "{}" is copied, never read as a hole.
  EXPECT_EQ(format(kEdges, "{}", "}}"), "{}}}");
  EXPECT_EQ(format(kMixed, 1, 2, 3), "{1} 2 {}3");
}

TEST(MessageFormat, ArgumentKinds) {
  const std::string s = "str";
  struct Case {
    std::string got;
    std::string want;
  };
  // -1.25 is exactly representable, so at one decimal it is an exact tie, which comes out as -1.2.
  const Case cases[] = {
      {format(kOne, s), "value 'str'"},
      {format(kOne, std::string_view("view")), "value 'view'"},
      {format(kOne, 'c'), "value 'c'"},
      {format(kOne, 0), "value '0'"},
      {format(kOne, -42), "value '-42'"},
      {format(kOne, std::numeric_limits<std::int64_t>::min()), "value '-9223372036854775808'"},
      {format(kOne, std::numeric_limits<std::uint64_t>::max()), "value '18446744073709551615'"},
      {format(kOne, std::uint32_t{7}), "value '7'"},
      // Doubles go through the display form.
      {format(kOne, 2.0), "value '2'"},
      {format(kOne, 0.1), "value '0.1'"},
      {format(kOne, -0.0), "value '-0'"},
      {format(kOne, Fixed{2.0, 6}), "value '2.000000'"},
      {format(kOne, Fixed{-1.25, 1}), "value '-1.2'"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(MessageFormat, FormatToAppends) {
  std::string out = "prefix: ";
  format_to(out, kOne, "v");
  format_to(out, kPlain);
  EXPECT_EQ(out, "prefix: value 'v'no holes here");
}

}  // namespace
}  // namespace nivorel::util
