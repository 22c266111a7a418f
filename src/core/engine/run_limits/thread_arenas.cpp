#include "core/engine/run_limits/thread_arenas.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace nivorel::engine::run_limits {
namespace {

// A positive decimal number, or nothing.
std::optional<std::uint64_t> positive(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value == 0) return std::nullopt;
  return value;
}

std::uint64_t processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::uint64_t>(n);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::uint64_t>(online) : 1;
}

// The processors do not change while the library is loaded (an affinity
// change only lowers what the process may use): counted once.
const std::uint64_t g_arena_limit = arena_limit(processors());

// The process's threads, from /proc/self/stat (its 20th field); 1 when it
// cannot be read.
std::uint64_t process_threads() {
  char buffer[1024];
  const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  const ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return 1;
  const std::string_view stat(buffer, static_cast<std::size_t>(n));
  // The command name (field 2) may hold spaces and parentheses: count from
  // its closing parenthesis, the last one.
  std::size_t at = stat.rfind(')');
  if (at == std::string_view::npos) return 1;
  for (int field = 3; field <= 20; ++field) {
    at = stat.find_first_not_of(' ', at + 1);
    if (at == std::string_view::npos) return 1;
    const std::size_t end = std::min(stat.find(' ', at), stat.size());
    if (field == 20) return positive(stat.substr(at, end - at)).value_or(1);
    at = end;
  }
  return 1;
}

// The allocator's arenas, the main one included, as its own report lists
// them; 1 when it cannot say.
std::uint64_t allocator_arenas() {
#if defined(__GLIBC__)
  char* text = nullptr;
  std::size_t size = 0;
  FILE* report = open_memstream(&text, &size);
  if (report == nullptr) return 1;
  const bool written = malloc_info(0, report) == 0;
  std::fclose(report);
  std::uint64_t arenas = 0;
  if (written && text != nullptr) {
    for (const char* p = text; (p = std::strstr(p, "<heap nr=")) != nullptr; ++p) ++arenas;
  }
  std::free(text);
  return std::max<std::uint64_t>(arenas, 1);
#else
  return 1;
#endif
}

}  // namespace

std::uint64_t arena_limit(std::uint64_t processors) {
  return std::max<std::uint64_t>(8 * std::max<std::uint64_t>(processors, 1), 9);
}

std::uint64_t thread_arena_reserve(std::uint64_t threads, std::uint64_t arenas, std::uint64_t limit) {
  // Arenas in all, the main one included.
  const std::uint64_t all = std::min(std::max(threads, arenas), limit);
  return all > 1 ? (all - 1) * kThreadArenaBytes : 0;
}

std::uint64_t thread_arena_reserve() {
  return thread_arena_reserve(process_threads(), allocator_arenas(), g_arena_limit);
}

}  // namespace nivorel::engine::run_limits
