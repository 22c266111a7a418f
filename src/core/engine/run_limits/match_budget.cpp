/*
 * Sizes the memory a rule's matching may use and reserves it as matches are stored. The budget is
 * the installed match_memory, or otherwise half of physical memory, lowered by any address-space
 * limit. MatchBudget grows its reservation in blocks, then one match at a time, and records the
 * stored count where growth fails. keep shrinks the reservation to the kept matches' size and
 * hands it over, and status reports the failure.
 */
#include "core/engine/run_limits/match_budget.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "core/engine/run_limits/messages.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "core/engine/run_limits/thread_arenas.hpp"
#include "core/engine/run_limits/working_memory.hpp"

namespace nivorel::engine::run_limits {

std::uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  // When the page counts cannot be read, 4 GiB is assumed.
  if (pages <= 0 || page_size <= 0) return std::uint64_t{4} << 30;
  const auto p = static_cast<std::uint64_t>(pages);
  const auto s = static_cast<std::uint64_t>(page_size);
  // Saturates instead of wrapping when the product overflows 64 bits.
  return p > UINT64_MAX / s ? UINT64_MAX : p * s;
}

std::uint64_t default_working_memory() {
  std::uint64_t memory = physical_memory();
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::uint64_t arenas = thread_arena_reserve();
    // Thread arena reserve is taken off the address-space limit first; 16 GiB physical with no
    // limit yields an 8 GiB budget.
    memory = std::min<std::uint64_t>(memory, limit.rlim_cur > arenas ? limit.rlim_cur - arenas : 0);
  }
  return memory / 2;
}

// With 3 node and 2 edge variables: row = 4 × 5 = 20, keys = max(16, 12) = 16, so 2 × 20 + 16 = 56
// bytes.
std::uint64_t bytes_per_match(std::size_t node_variables, std::size_t edge_variables) {
  const std::uint64_t row = 4 * (std::uint64_t{node_variables} + edge_variables);
  const std::uint64_t keys = std::max<std::uint64_t>(16, 4 * std::uint64_t{edge_variables} + 4);
  return 2 * row + keys;
}

std::uint64_t bytes_per_kept_match(std::size_t node_variables, std::size_t edge_variables) {
  return 4 * (std::uint64_t{node_variables} + edge_variables);
}

MatchBudget::MatchBudget(std::string_view rule, std::size_t node_variables,
                         std::size_t edge_variables)
    : rule_(rule),
      bytes_per_match_(bytes_per_match(node_variables, edge_variables)),
      bytes_per_kept_match_(bytes_per_kept_match(node_variables, edge_variables)) {
  const Limits* limits = installed();
  // A match_memory of 0 means no limit was set, so the default applies.
  memory_ = limits != nullptr && limits->match_memory != 0 ? limits->match_memory
                                                           : default_working_memory();
}

bool MatchBudget::reserve_more(std::size_t stored) {
  // A block of matches per reservation keeps the shared total off the
  // join's path; near the end of the budget, one match at a time, so that
  // a pass alone stores exactly as many matches as the budget holds.
  constexpr std::uint64_t kBlock = 1 << 16;
  // At 56 bytes per match, one block asks for 65,536 × 56 = 3,670,016 bytes.
  if (reservation_.grow(kBlock * bytes_per_match_, memory_)) {
    reserved_matches_ += kBlock;
    return true;
  }
  if (reservation_.grow(bytes_per_match_, memory_, &others_)) {
    reserved_matches_ += 1;
    return true;
  }
  exceeded_ = true;
  // Records the stored count at failure for status's message.
  reached_ = stored;
  return false;
}

Reservation MatchBudget::keep(std::size_t stored) {
  // Never grows the reservation: 1,000 kept matches at 20 bytes shrink it to 20,000 bytes, unless
  // less is already held.
  reservation_.shrink_to(std::min(reservation_.held(), stored * bytes_per_kept_match_));
  reserved_matches_ = 0;
  return std::move(reservation_);
}

errors::ExecResult<void> MatchBudget::status() const {
  if (exceeded_) {
    return errors::fail(errors::Validation, msg::kMatchBudget, rule_, reached_,
                        memory_ / kMiB, bytes_per_match_, held_by_others(others_));
  }
  // Within budget, the run-wide status decides.
  return run_limits::status();
}

}  // namespace nivorel::engine::run_limits
