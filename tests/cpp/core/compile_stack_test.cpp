// The deepest program the front end accepts, of every nesting construct,
// compiles (and its compiled program is dropped) on a thread with a small
// stack; one level more is a syntax error naming the bound.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "core/engine/flow_exec/compiled_program.hpp"
#include "core/parse_and_validate.hpp"
#include "deep_programs.hpp"

namespace nivorel {
namespace {

// Optimized builds get the stack of a small worker thread. Unoptimized and
// instrumented frames are several times larger, so those builds check the
// same programs against a larger stack.
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr std::size_t kStack = 256 * 1024;
#else
constexpr std::size_t kStack = 8 * 1024 * 1024;
#endif

struct Outcome {
  bool started = false;
  bool compiled = false;
  std::string error;
};

// Compiles `source` on a new thread whose stack is kStack bytes; the
// compiled program is dropped on that thread too.
Outcome compile_on_small_stack(const std::string& source) {
  struct Job {
    const std::string* source;
    Outcome outcome;
  } job{&source, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        auto compiled = compile_program(*j->source);
        j->outcome.compiled = compiled.has_value();
        if (!compiled) j->outcome.error = compiled.error().message;
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return job.outcome;
  pthread_join(thread, nullptr);
  job.outcome.started = true;
  return job.outcome;
}

TEST(CompileStack, DeepestProgramOfEveryConstructCompilesOnASmallThread) {
  for (const deep::Construct& c : deep::constructs()) {
    const Outcome ok = compile_on_small_stack(c.deepest_program());
    ASSERT_TRUE(ok.started) << c.name;
    EXPECT_TRUE(ok.compiled) << c.name << ": " << ok.error;

    const Outcome deeper = compile_on_small_stack(c.too_deep_program());
    ASSERT_TRUE(deeper.started) << c.name;
    EXPECT_FALSE(deeper.compiled) << c.name;
    // Nesting opens one level per step; an average builds three tree levels
    // per step, so the expression bound is met first.
    const char* bound = c.deepest == 128 ? "expression too deep: more than 256 levels"
                                         : "nesting too deep: more than 256 levels";
    EXPECT_NE(deeper.error.find(bound), std::string::npos) << c.name << ": " << deeper.error;
  }
}

}  // namespace
}  // namespace nivorel
