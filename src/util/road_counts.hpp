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
// A branch that has a general road to fall back on may also ask whether
// its road is open: if (... && NIVOREL_ROAD_OPEN("where.batch-rows")). A
// test closes the road on its thread and shows that the rows asserting it
// fail (the tag is not noted) while the values stay the general road's.
//
// The fast components also count their work in the same counts, under
// tags of their own that are not roads: NIVOREL_WORK("walk.dropped", n)
// adds n. A component keeps its count in a local while it runs (guarded by
// kCounting, so the release module pays nothing for it) and adds it once,
// where it ends; a test then asserts how much work the component did, so
// that one which stops doing it (a walk that no longer tests degrees, a
// memo that no longer reuses an answer) fails a test although the values
// and the road tags stay.
//
// Builds with NIVOREL_ROAD_COUNTS (every build that compiles the tests)
// count; the release module compiles NIVOREL_ROAD and NIVOREL_WORK to
// nothing and NIVOREL_ROAD_OPEN to true.
#pragma once

#include <cstdint>
#include <string_view>

#if NIVOREL_ROAD_COUNTS

namespace nivorel::util::road_counts {

// Adds one to the count of `tag`, a string literal.
void note(const char* tag) noexcept;
// Adds `n` to the count of `tag`, a string literal.
void add(const char* tag, std::uint64_t n) noexcept;

// How often `tag` was noted on this thread since the last reset().
std::uint64_t taken(std::string_view tag) noexcept;

// Forgets every count of this thread.
void reset() noexcept;

// Whether `tag`'s road is open on this thread: true unless closed.
bool is_open(const char* tag) noexcept;
// Closes `tag`'s road on this thread until open_all().
void close(std::string_view tag);
void open_all() noexcept;

// Whether this build counts (a component's local work counts compile to
// nothing where it does not).
inline constexpr bool kCounting = true;

}  // namespace nivorel::util::road_counts

#define NIVOREL_ROAD(tag) ::nivorel::util::road_counts::note(tag)
#define NIVOREL_ROAD_OPEN(tag) ::nivorel::util::road_counts::is_open(tag)
#define NIVOREL_WORK(tag, n) ::nivorel::util::road_counts::add(tag, n)

#else

namespace nivorel::util::road_counts {
inline constexpr bool kCounting = false;
}  // namespace nivorel::util::road_counts

#define NIVOREL_ROAD(tag) static_cast<void>(0)
#define NIVOREL_ROAD_OPEN(tag) true
#define NIVOREL_WORK(tag, n) static_cast<void>(0)

#endif
