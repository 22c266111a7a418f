// Stack needed to compile the deepest program the front end accepts, for
// every nesting construct: the compile (recognizer, tree builders,
// validation, lowering, optimization, raising) and the destruction of the
// result run on a thread whose stack is painted with a pattern beforehand;
// the deepest byte that no longer holds the pattern gives the figure.
//
// Usage: compile_stack_bench
#include <pthread.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../tests/cpp/core/deep_programs.hpp"
#include "core/compile.hpp"
#include "core/engine/program/compiled_program.hpp"
#include "core/parse_and_validate.hpp"
#include "frontend/parser/builders.hpp"
#include "frontend/parser/morvane_parser.hpp"

namespace {

constexpr std::size_t kStackBytes = 64u << 20;
constexpr unsigned char kPaint = 0xA5;

// How far the job goes: the recognizer alone, the syntax tree, the checked
// tree, or the whole compile.
enum class Stage { Recognize, Tree, Validate, Compile };

struct Job {
  const std::string* source;
  Stage stage;
  bool compiled = false;
};

void* compile_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  const std::string& source = *job->source;
  switch (job->stage) {
    case Stage::Recognize:
      job->compiled = nivorel::parser::MorvaneParser::parse(nivorel::parser::Rule::program, source).has_value();
      break;
    case Stage::Tree:
      job->compiled = nivorel::parser::parse_program(source).has_value();
      break;
    case Stage::Validate:
      job->compiled = nivorel::parse_and_validate(source).has_value();
      break;
    case Stage::Compile:
      job->compiled = nivorel::compile_program(source).has_value();
      break;
  }
  return nullptr;
}

// Bytes of stack the job used, or 0 when the thread failed.
std::size_t stack_used(const std::string& source, Stage stage, bool& compiled) {
  void* stack = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return 0;
  std::memset(stack, kPaint, kStackBytes);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack, kStackBytes);
  Job job{&source, stage};
  pthread_t thread;
  std::size_t used = 0;
  if (pthread_create(&thread, &attr, compile_job, &job) == 0) {
    pthread_join(thread, nullptr);
    const auto* bytes = static_cast<const unsigned char*>(stack);
    std::size_t untouched = 0;
    while (untouched < kStackBytes && bytes[untouched] == kPaint) ++untouched;
    used = kStackBytes - untouched;
  }
  pthread_attr_destroy(&attr);
  munmap(stack, kStackBytes);
  compiled = job.compiled;
  return used;
}

}  // namespace

int main() {
  // Each stage includes the ones before it; the compile column is the figure
  // that matters (it also drops the compiled program).
  std::printf("%-28s %6s %7s | %9s %9s %9s %9s | %s\n", "construct", "levels", "source",
              "recognize", "tree", "validate", "compile", "compile bytes/level");
  for (const auto& c : nivorel::deep::constructs()) {
    const std::string source = c.deepest_program();
    double kib[4];
    bool all_compiled = true;
    std::size_t compile_bytes = 0;
    for (int stage = 0; stage < 4; ++stage) {
      bool compiled = false;
      const std::size_t used = stack_used(source, static_cast<Stage>(stage), compiled);
      all_compiled = all_compiled && compiled;
      kib[stage] = static_cast<double>(used) / 1024.0;
      compile_bytes = used;
    }
    std::printf("%-28s %6u %7zu | %9.1f %9.1f %9.1f %9.1f | %zu%s\n", c.name, c.deepest, source.size(),
                kib[0], kib[1], kib[2], kib[3], compile_bytes / c.deepest,
                all_compiled ? "" : "  (did not compile)");
  }
  std::printf("(stack KiB used by each stage and the stages before it)\n");
  return 0;
}
