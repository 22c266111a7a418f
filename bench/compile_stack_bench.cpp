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
#include "core/engine/compiled_program.hpp"
#include "core/parse_and_validate.hpp"

namespace {

constexpr std::size_t kStackBytes = 64u << 20;
constexpr unsigned char kPaint = 0xA5;

struct Job {
  const std::string* source;
  bool compiled = false;
};

void* compile_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  job->compiled = nivorel::compile_program(*job->source).has_value();
  return nullptr;
}

// Bytes of stack the compile of `source` used, or 0 when the thread failed.
std::size_t stack_used(const std::string& source, bool& compiled) {
  void* stack = mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return 0;
  std::memset(stack, kPaint, kStackBytes);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack, kStackBytes);
  Job job{&source};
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
  std::printf("%-30s %7s %8s %10s %12s\n", "construct", "levels", "source", "stack KiB",
              "bytes/level");
  for (const auto& c : nivorel::deep::constructs()) {
    const std::string source = c.deepest_program();
    bool compiled = false;
    const std::size_t used = stack_used(source, compiled);
    std::printf("%-30s %7u %8zu %10.1f %12zu%s\n", c.name, c.deepest, source.size(),
                static_cast<double>(used) / 1024.0, used / c.deepest,
                compiled ? "" : "  (did not compile)");
  }
  return 0;
}
