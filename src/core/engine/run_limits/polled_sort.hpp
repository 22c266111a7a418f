// A stable sort that a stop can cut short, for arrays whose length grows
// with the input: std::sort and std::stable_sort run to the end however
// long that takes. Parts of kPart elements are sorted one by one, then
// merged pairwise level by level, with a poll every kPart elements of work,
// so a stop is noticed within about a millisecond of sorting.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/engine/run_limits/run_limits.hpp"

namespace nivorel::engine::run_limits {

// The elements of work between two polls of a sort (one part of
// polled_stable_sort).
inline constexpr std::size_t kSortPart = std::size_t{1} << 14;

// Sorts `values` stably by `less`. Returns false when the run was stopped,
// leaving a permutation of the values (the caller then checks status()).
// Uses a second array of the same length when there is more than one part.
template <class T, class Less>
bool polled_stable_sort(std::vector<T>& values, Less less) {
  constexpr std::size_t kPart = kSortPart;
  const std::size_t n = values.size();
  Poller poll;
  for (std::size_t b = 0; b < n; b += kPart) {
    if (poll.stop_requested(kPart)) return false;
    std::stable_sort(values.begin() + b, values.begin() + std::min(n, b + kPart), less);
  }
  if (n <= kPart) return true;
  std::vector<T> merged(n);
  for (std::size_t width = kPart; width < n; width *= 2) {
    std::size_t out = 0;
    for (std::size_t b = 0; b < n; b += 2 * width) {
      std::size_t i = b;
      const std::size_t mid = std::min(n, b + width);
      std::size_t j = mid;
      const std::size_t end = std::min(n, b + 2 * width);
      while (i < mid && j < end) {
        if ((out & (kPart - 1)) == 0 && poll.stop_requested(kPart)) return false;
        // Ties take the left run's element first: stable.
        merged[out++] = less(values[j], values[i]) ? values[j++] : values[i++];
      }
      out = std::copy(values.begin() + i, values.begin() + mid, merged.begin() + out) - merged.begin();
      out = std::copy(values.begin() + j, values.begin() + end, merged.begin() + out) - merged.begin();
    }
    values.swap(merged);
  }
  return true;
}

}  // namespace nivorel::engine::run_limits
