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
#include <bit>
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

// Narrower digits for the small parts of a top-first sort: a part of n
// values takes digits of about log2(n) - 2 bits, never fewer than this, so
// a pass's count table stays small beside the part.
inline constexpr unsigned kMinDigitBits = 6;
// Parts of at most this many values are sorted by insertion: their count
// tables would cost more than the values.
inline constexpr std::size_t kComparedPart = 48;
inline constexpr std::size_t kBuckets = std::size_t{1} << kRadixDigitBits;
inline constexpr unsigned kMaxPasses = 128 / kMinDigitBits;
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

// polled_radix_sort with digits of at most `digit_bits` (kMinDigitBits to
// kRadixDigitBits) and the caller's count tables, one per pass.
template <class T, class KeyOf>
RadixOutcome<T> sort_digits(T* a, T* b, std::size_t n, unsigned low, unsigned high, KeyOf key_of, Poller& poll,
                            unsigned digit_bits, Counts* counts) {
  if (n < 2) return {a, true};
  const bool one_poll = n <= kSortPart;
  if (one_poll && poll.stop_requested(n)) return {a, false};
  if (high <= low) return {a, true};
  const unsigned passes = (high - low + digit_bits - 1) / digit_bits;
  const unsigned width = (high - low + passes - 1) / passes;
  const std::size_t mask = (std::size_t{1} << width) - 1;
  auto digit = [&](const T& v, unsigned p) {
    return static_cast<std::size_t>(key_of(v) >> (low + p * width)) & mask;
  };
  for (unsigned p = 0; p < passes; ++p) std::fill_n(counts[p].begin(), mask + 1, 0u);
  const bool counted = for_parts(poll, one_poll, n, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      for (unsigned p = 0; p < passes; ++p) ++counts[p][digit(a[i], p)];
    }
  });
  if (!counted) return {a, false};
  for (unsigned p = 0; p < passes; ++p) {
    Counts& at = counts[p];
    if (at[digit(a[0], p)] == n) continue;  // one digit value: every value stays where it is
    std::uint32_t sum = 0;
    for (std::size_t d = 0; d <= mask; ++d) sum += std::exchange(at[d], sum);  // count -> first slot
    const bool moved = for_parts(poll, one_poll, n, [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) b[at[digit(a[i], p)]++] = a[i];
    });
    if (!moved) return {a, false};  // the pass's source still holds every value
    std::swap(a, b);
  }
  return {a, true};
}

// The n values at `from` copied to `to` unless they stand there already.
template <class T>
T* put(T* from, T* to, std::size_t n) {
  if (from != to) std::copy(from, from + n, to);
  return to;
}

// The bits in which some two keys of the n values at `a` differ, within
// [low, high): narrowed to the lowest and highest such bit (low == high
// when every key has the same bits there); false when stopped.
template <class T, class KeyOf>
bool narrow_to_varying_bits(const T* a, std::size_t n, unsigned& low, unsigned& high, KeyOf key_of, Poller& poll) {
  using Key = decltype(key_of(*a));
  Key any = 0;
  Key all = static_cast<Key>(~Key{0});
  if (!for_parts(poll, false, n, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
          any |= key_of(a[i]);
          all &= key_of(a[i]);
        }
      })) {
    return false;
  }
  const Key varying = any ^ all;
  auto varies = [&](unsigned bit) { return ((varying >> bit) & 1) != 0; };
  while (high > low && !varies(high - 1)) --high;
  while (low < high && !varies(low)) ++low;
  return true;
}

// A part of a top-first sort small enough for the core's cache: sorted by
// insertion when tiny, else left as it stands when its keys already ascend
// (a part whose keys are all equal, often), else sorted by digits sized to
// it. Polled as polled_radix_sort.
template <class T, class KeyOf>
RadixOutcome<T> sort_small_part(T* a, T* b, std::size_t n, unsigned low, unsigned high, KeyOf key_of, Poller& poll,
                                Counts* counts) {
  // Bits [low, high) of the key: other bits may differ within the part.
  using Key = decltype(key_of(*a));
  const unsigned drop = static_cast<unsigned>(8 * sizeof(Key)) - high;
  const auto rest = [&](const T& v) { return static_cast<Key>(static_cast<Key>(key_of(v) << drop) >> (drop + low)); };
  const auto before = [&](const T& x, const T& y) { return high > low && rest(x) < rest(y); };
  if (n <= kComparedPart) {
    if (n < 2 || poll.stop_requested(n)) return {a, n < 2};
    for (std::size_t i = 1; i < n; ++i) {  // a value moves only past larger keys: stable
      const T v = a[i];
      std::size_t j = i;
      for (; j > 0 && before(v, a[j - 1]); --j) a[j] = a[j - 1];
      a[j] = v;
    }
    return {a, true};
  }
  if (std::is_sorted(a, a + n, before)) {
    if (n > kSortPart) {
      const bool polled = for_parts(poll, false, n, [](std::size_t, std::size_t) {});
      return {a, polled};
    }
    return {a, !poll.stop_requested(n)};
  }
  const unsigned size_bits = static_cast<unsigned>(std::bit_width(n));
  const unsigned digit_bits = std::clamp(size_bits - std::min(size_bits, 2u), kMinDigitBits, kRadixDigitBits);
  return sort_digits(a, b, n, low, high, key_of, poll, digit_bits, counts);
}

// Values per part that a top-first sort finishes in the core's cache
// (values and scratch together 256 KiB): of 64, 128 and 512 KiB of
// values, 128 sorted 10^5 and 10^6 keys of the ordered folds fastest.
template <class T>
inline constexpr std::size_t kCacheValues = (std::size_t{128} << 10) / sizeof(T);

// Fewer values than this a top-first sort leaves to polled_radix_sort.
inline constexpr std::size_t kTopFirstFrom = std::size_t{1} << 16;

// Moves the n values at `a` into `b` in the order of their digit at bits
// [top, top + kRadixDigitBits), stably; `start` (kBuckets + 1 entries)
// receives where each digit's values begin. The two halves of `a` are read
// side by side, each with its own counts and next slots, so that two
// values of one digit in a row do not wait on each other's count: the
// first half's values of a digit come before the second half's, as they
// stand. Polled before each kSortPart values of the count and of the move;
// false when stopped (a is left as it was).
template <class T, class KeyOf>
bool split_by_top_digit(const T* a, T* b, std::size_t n, unsigned top, KeyOf key_of, Poller& poll,
                        std::vector<std::size_t>& start) {
  constexpr std::size_t kTopMask = kBuckets - 1;
  auto top_digit = [&](const T& v) { return static_cast<std::size_t>(key_of(v) >> top) & kTopMask; };
  const std::size_t half = (n + 1) / 2;  // the first half's size; the second's is n - half
  const T* second = a + half;
  std::vector<std::size_t> next0(kBuckets, 0);
  std::vector<std::size_t> next1(kBuckets, 0);
  // Pairs (a[i], second[i]) in parts of kSortPart values; a last value of
  // the first half alone when n is odd.
  auto by_pairs = [&](auto step) {
    for (std::size_t i = 0; i < n - half; i += kSortPart / 2) {
      const std::size_t end = std::min(n - half, i + kSortPart / 2);
      if (poll.stop_requested(2 * (end - i))) return false;
      for (std::size_t j = i; j < end; ++j) step(j);
    }
    return true;
  };
  const bool counted = by_pairs([&](std::size_t i) {
    ++next0[top_digit(a[i])];
    ++next1[top_digit(second[i])];
  });
  if (!counted) return false;
  if (half > n - half) ++next0[top_digit(a[half - 1])];
  std::size_t sum = 0;
  for (std::size_t d = 0; d < kBuckets; ++d) {
    start[d] = sum;
    const std::size_t first = std::exchange(next0[d], sum);
    sum += first;
    sum += std::exchange(next1[d], sum);
  }
  start[kBuckets] = sum;
  const bool moved = by_pairs([&](std::size_t i) {
    b[next0[top_digit(a[i])]++] = a[i];
    b[next1[top_digit(second[i])]++] = second[i];
  });
  if (!moved) return false;
  if (half > n - half) b[next0[top_digit(a[half - 1])]++] = a[half - 1];
  return true;
}

// Sorts the n values at `a` (scratch `b`) by bits [low, high): a part of
// more than kCacheValues values is split by the top digit into `b` and
// each part sorted the same way by the bits below that digit (a is its
// scratch), so the recursion is at most 128 / kRadixDigitBits deep; a
// smaller part by sort_small_part. On success the values end in `a` when
// `in_a`, else in `b`.
template <class T, class KeyOf>
RadixOutcome<T> sort_top_first(T* a, T* b, std::size_t n, unsigned low, unsigned high, KeyOf key_of, Poller& poll,
                               Counts* counts, bool in_a) {
  if (n <= kCacheValues<T> || high - low <= kRadixDigitBits) {
    const RadixOutcome<T> sorted = sort_small_part(a, b, n, low, high, key_of, poll, counts);
    if (!sorted.done) return sorted;
    return {put(sorted.values, in_a ? a : b, n), true};
  }
  const unsigned top = high - kRadixDigitBits;
  std::vector<std::size_t> start(kBuckets + 1);
  if (!split_by_top_digit(a, b, n, top, key_of, poll, start)) return {a, false};
  for (std::size_t d = 0; d + 1 < start.size(); ++d) {
    const std::size_t from = start[d];
    const std::size_t size = start[d + 1] - from;
    if (size == 0) continue;
    const RadixOutcome<T> part = sort_top_first(b + from, a + from, size, low, top, key_of, poll, counts, !in_a);
    if (!part.done) {
      // Stopped: every value gathered in b, the parts sorted before too.
      put(part.values, b + from, size);
      if (in_a) put(a, b, from);
      return {b, false};
    }
  }
  return {in_a ? a : b, true};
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
  const unsigned passes = high > low ? (high - low + kRadixDigitBits - 1) / kRadixDigitBits : 0;
  const auto counts = std::make_unique_for_overwrite<radix_detail::Counts[]>(passes);
  return radix_detail::sort_digits(a, b, n, low, high, key_of, poll, kRadixDigitBits, counts.get());
}

// The same sort for many values, with their top digit first, so that each
// value crosses main memory in a few passes rather than in one per digit.
// Used for n above kTopFirstFrom with more than two digits to sort; below
// that, or with fewer digits, it is polled_radix_sort itself. Otherwise a
// read of the keys first narrows [low, high) to the bits in which keys
// differ (the bits above and below are equal in every key and order
// nothing), so that the top digit splits the values: the values are split
// by the top digit into parts in b, and each part in turn, while it is
// larger than the core's cache holds, by its next digit, back and forth
// between the arrays. A part that fits in the cache is left as it stands
// when its keys ascend (keys of few distinct values leave most parts so),
// else sorted by insertion when tiny and by the radix passes with digits
// sized to it otherwise. Every step keeps equal keys in the order they
// stand, so the sort is stable. Polled as polled_radix_sort: before each kSortPart values of
// each read or move of a large part, and a part of at most kSortPart
// values once, before it is sorted.
template <class T, class KeyOf>
RadixOutcome<T> polled_radix_sort_top_first(T* a, T* b, std::size_t n, unsigned low, unsigned high,
                                            KeyOf key_of) {
  Poller poll;
  if (n <= radix_detail::kTopFirstFrom || high - low <= 2 * kRadixDigitBits) {
    return polled_radix_sort(a, b, n, low, high, key_of, poll);
  }
  if (!radix_detail::narrow_to_varying_bits(a, n, low, high, key_of, poll)) return {a, false};
  const auto counts = std::make_unique_for_overwrite<radix_detail::Counts[]>(radix_detail::kMaxPasses);
  return radix_detail::sort_top_first(a, b, n, low, high, key_of, poll, counts.get(), true);
}

}  // namespace nivorel::engine::run_limits
