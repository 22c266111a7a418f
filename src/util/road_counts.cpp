#include "util/road_counts.hpp"

#if NIVOREL_ROAD_COUNTS

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace nivorel::util::road_counts {
namespace {

// A few dozen tags at most: a flat list, searched by the literal's address
// first (the same literal is the same pointer within one object file) and
// then by text.
thread_local std::vector<std::pair<const char*, std::uint64_t>> counts;
thread_local std::vector<std::string> closed;

}  // namespace

void add(const char* tag, std::uint64_t by) noexcept {
  for (auto& [known, n] : counts) {
    if (known == tag || std::string_view(known) == tag) {
      n += by;
      return;
    }
  }
  try {
    counts.emplace_back(tag, by);
  } catch (...) {
    // A test build out of memory loses a count, never the run.
  }
}

void note(const char* tag) noexcept { add(tag, 1); }

std::uint64_t taken(std::string_view tag) noexcept {
  for (const auto& [known, n] : counts) {
    if (std::string_view(known) == tag) return n;
  }
  return 0;
}

void reset() noexcept { counts.clear(); }

bool is_open(const char* tag) noexcept {
  return closed.empty() || std::find(closed.begin(), closed.end(), std::string_view(tag)) == closed.end();
}

void close(std::string_view tag) { closed.emplace_back(tag); }

void open_all() noexcept { closed.clear(); }

}  // namespace nivorel::util::road_counts

#endif
