// Which road an operation took, counted in test builds only.
//
// Where an operation has more than one road (a fast one and the general one
// it must agree with), the point that chooses between them says which it
// took: NIVOREL_ROAD("where.narrowed-rows"). A test then asserts the roads
// a case must take, so a fast road that silently stops being taken fails a
// test instead of only slowing a benchmark.
//
// Tags are "<operation>.<road>" string literals; docs/internals.md lists
// every tag in its roads table and tests/python/test_internals_map.py checks
// the two against each other. Counts are per thread (the engine runs an
// operation on the calling thread), so tests running in parallel do not see
// each other's roads.
//
// Builds with NIVOREL_ROAD_COUNTS (every build that compiles the tests)
// count; the release module compiles the macro to nothing.
#pragma once

#include <cstdint>
#include <string_view>

#if NIVOREL_ROAD_COUNTS

namespace nivorel::util::road_counts {

// Adds one to the count of `tag`, a string literal.
void note(const char* tag) noexcept;

// How often `tag` was noted on this thread since the last reset().
std::uint64_t taken(std::string_view tag) noexcept;

// Forgets every count of this thread.
void reset() noexcept;

}  // namespace nivorel::util::road_counts

#define NIVOREL_ROAD(tag) ::nivorel::util::road_counts::note(tag)

#else

#define NIVOREL_ROAD(tag) static_cast<void>(0)

#endif
