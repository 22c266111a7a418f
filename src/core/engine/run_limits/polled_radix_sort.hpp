// A stable radix sort that a stop can cut short, for the arrays of the
// engine whose order is a key of unsigned bits: the join's matches (their
// sorted edge ids packed above their position) and the ordered folds (the
// order bits of their keys).
//
// Digits are at most kRadixDigitBits wide. A pass spreads its writes over
// one open line per digit value: of 8, 11 and 13 bits, 11 sorted 10^5 and
// 10^6 keys fastest, since 8 takes eight passes for a 64-bit key and 13
// spreads each pass's writes over more lines than the caches near the core
// hold. A key of b bits takes ceil(b / 11) passes of equal width.
//
// Polls: the sort counts its work on the run's Poller kSortPart values at a
// time (the same period as polled_stable_sort), so a stop is noticed within
// about a millisecond. A sort of at most kSortPart values is polled once,
// before it starts; a longer one before each kSortPart values of every pass
// (counted or moved). A stopped sort leaves the values, each once, in some
// order, and says where.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/engine/run_limits/polled_sort.hpp"
#include "core/engine/run_limits/run_limits.hpp"

namespace nivorel::engine::run_limits {

inline constexpr unsigned kRadixDigitBits = 11;

// Where a radix sort left the values, and whether it finished.
template <class T>
struct RadixOutcome {
  T* values;
  bool done;
};

namespace radix_detail {

inline constexpr std::size_t kBuckets = std::size_t{1} << kRadixDigitBits;
inline constexpr unsigned kMaxPasses = (128 + kRadixDigitBits - 1) / kRadixDigitBits;
using Counts = std::array<std::uint32_t, kBuckets>;

// Calls part(begin, end) for the kSortPart-sized parts of [0, n), polling
// before each unless the whole sort was polled once (`one_poll`); false
// when stopped.
template <class Part>
bool for_parts(Poller& poll, bool one_poll, std::size_t n, Part part) {
  for (std::size_t b = 0; b < n; b += kSortPart) {
    const std::size_t end = std::min(n, b + kSortPart);
    if (!one_poll && poll.stop_requested(end - b)) return false;
    part(b, end);
  }
  return true;
}

}  // namespace radix_detail

// Stable least-significant-digit radix sort of the n values at `a` by bits
// [low, high) of key_of(value) (an unsigned integer of at most 128 bits),
// with `b` as scratch for n values (n < 2^32). The counts of every pass are
// taken in one read of the values; a pass whose digit is the same for
// every value would move nothing and is skipped. The sorted values end in
// a or in b: the outcome says which.
template <class T, class KeyOf>
RadixOutcome<T> polled_radix_sort(T* a, T* b, std::size_t n, unsigned low, unsigned high, KeyOf key_of,
                                  Poller& poll) {
  if (n < 2) return {a, true};
  const bool one_poll = n <= kSortPart;
  if (one_poll && poll.stop_requested(n)) return {a, false};
  if (high <= low) return {a, true};
  const unsigned passes = (high - low + kRadixDigitBits - 1) / kRadixDigitBits;
  const unsigned width = (high - low + passes - 1) / passes;
  const std::size_t mask = (std::size_t{1} << width) - 1;
  auto digit = [&](const T& v, unsigned p) {
    return static_cast<std::size_t>(key_of(v) >> (low + p * width)) & mask;
  };
  const auto counts = std::make_unique_for_overwrite<std::array<radix_detail::Counts, radix_detail::kMaxPasses>>();
  for (unsigned p = 0; p < passes; ++p) std::fill_n((*counts)[p].begin(), mask + 1, 0u);
  const bool counted = radix_detail::for_parts(poll, one_poll, n, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      for (unsigned p = 0; p < passes; ++p) ++(*counts)[p][digit(a[i], p)];
    }
  });
  if (!counted) return {a, false};
  for (unsigned p = 0; p < passes; ++p) {
    radix_detail::Counts& at = (*counts)[p];
    if (at[digit(a[0], p)] == n) continue;  // one digit value: every value stays where it is
    std::uint32_t sum = 0;
    for (std::size_t d = 0; d <= mask; ++d) sum += std::exchange(at[d], sum);  // count -> first slot
    const bool moved = radix_detail::for_parts(poll, one_poll, n, [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) b[at[digit(a[i], p)]++] = a[i];
    });
    if (!moved) return {a, false};  // the pass's source still holds every value
    std::swap(a, b);
  }
  return {a, true};
}

// The same sort for many values, with their top digit first: the values
// are split by the top digit of [low, high), and each part, small enough
// to stay in the core's cache, is sorted on the rest as above, so every
// value crosses main memory in two passes rather than in one per digit.
// Used for n above kCacheValues with more than two digits to sort; below
// that, or with fewer digits, it is polled_radix_sort itself. Parts of at
// most kSmallPart values are sorted by std::stable_sort on the key (no
// count table to clear per part): within a part the digits above the
// rest are equal, so that orders as the radix passes would, given that
// key bits below `low` ascend in the order the values stand (or low = 0).
template <class T, class KeyOf>
RadixOutcome<T> polled_radix_sort_top_first(T* a, T* b, std::size_t n, unsigned low, unsigned high,
                                            KeyOf key_of) {
  constexpr std::size_t kCacheValues = std::size_t{1} << 16;
  constexpr std::size_t kSmallPart = 512;
  Poller poll;
  if (n <= kCacheValues || high - low <= 2 * kRadixDigitBits) return polled_radix_sort(a, b, n, low, high, key_of, poll);
  const unsigned top = high - kRadixDigitBits;
  constexpr std::size_t kTopMask = radix_detail::kBuckets - 1;
  auto top_digit = [&](const T& v) { return static_cast<std::size_t>(key_of(v) >> top) & kTopMask; };
  std::vector<std::size_t> start(radix_detail::kBuckets + 1, 0);
  if (!radix_detail::for_parts(poll, false, n, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) ++start[top_digit(a[i]) + 1];
      })) {
    return {a, false};
  }
  for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
  std::vector<std::size_t> next(start.begin(), start.end() - 1);
  if (!radix_detail::for_parts(poll, false, n, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) b[next[top_digit(a[i])]++] = a[i];
      })) {
    return {a, false};
  }
  // The split values are in b; each part is sorted there, with a's slots
  // of the part as scratch.
  for (std::size_t d = 0; d + 1 < start.size(); ++d) {
    const std::size_t from = start[d];
    const std::size_t size = start[d + 1] - from;
    T* part = b + from;
    if (size <= kSmallPart) {
      if (poll.stop_requested(size)) return {b, false};
      std::stable_sort(part, part + size, [&](const T& x, const T& y) { return key_of(x) < key_of(y); });
      continue;
    }
    const RadixOutcome<T> sorted = polled_radix_sort(part, a + from, size, low, top, key_of, poll);
    if (sorted.values != part) std::copy(sorted.values, sorted.values + size, part);
    if (!sorted.done) return {b, false};
  }
  return {b, true};
}

}  // namespace nivorel::engine::run_limits
