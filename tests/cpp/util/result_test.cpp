/*
 * Tests the Result propagation macros on a digit parser. NIVOREL_ASSIGN_OR_RETURN either binds the
 * value, to a new declaration or an existing variable, or returns the error from the enclosing
 * function. NIVOREL_TRY does the same for a result whose value is not needed. Step counters show
 * that code after a failing macro never runs, and the box functions pass a move-only value
 * through.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "util/result.hpp"

namespace nivorel::util {
namespace {

using IntResult = Result<int, std::string>;

IntResult parse_digit(char c) {
  if (c < '0' || c > '9') return fail(std::string("not a digit: ") + c);
  return c - '0';
}

// Adds two digits; every failure is passed on unchanged.
IntResult add_digits(char a, char b, int& steps) {
  NIVOREL_ASSIGN_OR_RETURN(const int x, parse_digit(a));
  ++steps;
  int y = 0;
  // This is the form that assigns to an already declared variable instead of declaring one.
  NIVOREL_ASSIGN_OR_RETURN(y, parse_digit(b));
  ++steps;
  return x + y;
}

Result<void, std::string> check_digit(char c, int& checked) {
  NIVOREL_TRY(parse_digit(c));
  ++checked;
  return {};
}

TEST(ResultPropagation, AssignOrReturnBindsOrReturnsTheFirstError) {
  struct Case {
    char a, b;
    bool ok;
    std::string value_or_error;
    int steps;
  };
  // With both digits bad, only the error for 'x' comes back, because the function returns before
  // it parses b.
  const Case cases[] = {
      {'3', '4', true, "7", 2},
      {'x', '4', false, "not a digit: x", 0},
      {'3', 'y', false, "not a digit: y", 1},
      {'x', 'y', false, "not a digit: x", 0},
  };
  for (const Case& c : cases) {
    int steps = 0;
    const IntResult r = add_digits(c.a, c.b, steps);
    ASSERT_EQ(r.has_value(), c.ok) << c.a << c.b;
    EXPECT_EQ(c.ok ? std::to_string(*r) : r.error(), c.value_or_error);
    EXPECT_EQ(steps, c.steps) << "a failure must stop the function where it happens";
  }
}

TEST(ResultPropagation, TryStopsOnFailureOnly) {
  int checked = 0;
  EXPECT_TRUE(check_digit('5', checked).has_value());
  const auto bad = check_digit('-', checked);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "not a digit: -");
  // Only the first call got past the macro to the increment.
  EXPECT_EQ(checked, 1);
}

// A value that can only be moved is moved out, not copied.
Result<std::unique_ptr<int>, std::string> make_box(bool ok) {
  if (!ok) return fail(std::string("no box"));
  return std::make_unique<int>(9);
}
Result<int, std::string> unbox(bool ok) {
  NIVOREL_ASSIGN_OR_RETURN(auto box, make_box(ok));
  return *box;
}

TEST(ResultPropagation, MoveOnlyValues) {
  EXPECT_EQ(*unbox(true), 9);
  EXPECT_EQ(unbox(false).error(), "no box");
}

}  // namespace
}  // namespace nivorel::util
