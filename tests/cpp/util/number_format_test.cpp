/*
 * Tests the number text forms and the decimal parser. fmt_display writes plain decimals without an
 * exponent, even for 1e23 or the smallest subnormal. fmt_debug always shows a fraction or an
 * exponent, and switches to an exponent below 1e-4 and from 1e16 up. fmt_fixed writes a fixed
 * count of decimals. parse_decimal takes only decimal literals and turns out-of-range magnitudes
 * into infinity or zero.
 */
#include "util/number_format.hpp"
#include "util/number_parse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace nivorel::util {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(NumberFormat, DisplayForm) {
  // 0.1 + 0.2 needs seventeen significant digits to differ from 0.3. The smallest subnormal,
  // 5e-324, is spelled out with 323 zeros after the point.
  const std::vector<std::pair<double, std::string>> cases = {
      {1.0, "1"},          {0.5, "0.5"},
      {1e-7, "0.0000001"}, {1e23, "100000000000000000000000"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.0, "-0"},        {0.0, "0"},
      {kNaN, "NaN"},       {kInf, "inf"},
      {-kInf, "-inf"},     {-2.25, "-2.25"},
      {123456.0, "123456"}, {5e-324, std::string("0.") + std::string(323, '0') + "5"},
  };
  for (const auto& [x, want] : cases) EXPECT_EQ(fmt_display(x), want) << want;
}

TEST(NumberFormat, DebugForm) {
  // The switch points are visible in the cases: 0.0001 and 1e15 stay decimal, while 1e-5 and 1e16
  // take an exponent. A whole number gets ".0".
  const std::vector<std::pair<double, std::string>> cases = {
      {7.0, "7.0"},          {0.0001, "0.0001"},
      {1e15, "1000000000000000.0"}, {-0.0, "-0.0"},
      {1e-5, "1e-5"},        {2.5e-7, "2.5e-7"},
      {1e16, "1e16"},        {1.2345678901234567e19, "1.2345678901234567e19"},
      {kNaN, "NaN"},         {kInf, "inf"},
      {-kInf, "-inf"},       {0.1, "0.1"},
      {-1.5, "-1.5"},        {123.456, "123.456"},
  };
  for (const auto& [x, want] : cases) EXPECT_EQ(fmt_debug(x), want) << want;
}

TEST(NumberFormat, FixedDecimals) {
  EXPECT_EQ(fmt_fixed(0.1234565, 6), "0.123456");  // binary value lies below the tie
  EXPECT_EQ(fmt_fixed(2.0, 6), "2.000000");
  EXPECT_EQ(fmt_fixed(-1.5, 2), "-1.50");
  EXPECT_EQ(fmt_fixed(kNaN, 6), "NaN");
}

TEST(NumberParse, Literals) {
  EXPECT_EQ(parse_decimal("1.5"), 1.5);
  EXPECT_EQ(parse_decimal("-2e3"), -2000.0);
  EXPECT_EQ(parse_decimal("0.1"), 0.1);
  // Magnitudes beyond the double range parse to signed infinity, not to an error.
  EXPECT_EQ(parse_decimal("1e400"), kInf);
  EXPECT_EQ(parse_decimal("-1e400"), -kInf);
  EXPECT_EQ(parse_decimal("4.9406564584124654e-324"), 5e-324);
  // A value below the smallest subnormal parses to zero.
  EXPECT_EQ(parse_decimal("1e-400"), 0.0);
  // Halfway between 1 and the next double: ties to even gives 1.
  EXPECT_EQ(parse_decimal("1.00000000000000011102230246251565404236316680908203125"), 1.0);
  // The rejected inputs are empty text, words, hex, the inf and nan spellings, leading space, an
  // exponent with no digits and a lone point.
  for (const char* bad : {"", "abc", "0x10", "inf", "nan", " 1", "1e", "."}) {
    EXPECT_FALSE(parse_decimal(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace nivorel::util
