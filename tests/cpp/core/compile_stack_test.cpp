// The deepest program the front end accepts, of every nesting construct,
// compiles (and its compiled program is dropped) on a thread with a small
// stack; one level more is a syntax error naming the bound.
#include <gtest/gtest.h>

#include <string>

#include "../common/small_stack.hpp"
#include "core/compile.hpp"
#include "core/engine/program/compiled_program.hpp"
#include "deep_programs.hpp"

namespace nivorel {
namespace {

// Compiles `source` on a thread with the small stack (larger in unoptimized
// and instrumented builds, see small_stack.hpp); the compiled program is
// dropped on that thread too. "compiled", or "error: " and the message.
std::string compile_on_small_stack(const std::string& source) {
  return testing_support::on_small_stack([&]() -> std::string {
    auto compiled = compile_program(source);
    if (compiled) return "compiled";
    return "error: " + compiled.error().message;
  });
}

TEST(CompileStack, DeepestProgramOfEveryConstructCompilesOnASmallThread) {
  for (const deep::Construct& c : deep::constructs()) {
    EXPECT_EQ(compile_on_small_stack(c.deepest_program()), "compiled") << c.name;

    const std::string deeper = compile_on_small_stack(c.too_deep_program());
    ASSERT_NE(deeper, "thread not started") << c.name;
    EXPECT_NE(deeper, "compiled") << c.name;
    // Nesting opens one level per step; an average builds three tree levels
    // per step, so the expression bound is met first.
    const char* bound = c.deepest == 128 ? "expression too deep: more than 256 levels"
                                         : "nesting too deep: more than 256 levels";
    EXPECT_NE(deeper.find(bound), std::string::npos) << c.name << ": " << deeper;
  }
}

}  // namespace
}  // namespace nivorel
