/*
 * Keeps one relaxed atomic byte total that every Reservation in the process shares. grow adds to
 * it only while the total stays within the caller's budget, shrink_to gives bytes back, and
 * held_by_others formats a byte count as a budget-error clause.
 */
#include "core/engine/run_limits/working_memory.hpp"

#include <atomic>

#include "core/engine/run_limits/messages.hpp"

namespace nivorel::engine::run_limits {
namespace {

// Relaxed: the total is the only shared value, and a reservation orders
// nothing else.
std::atomic<std::uint64_t> g_total{0};

}  // namespace

std::uint64_t reserved_total() { return g_total.load(std::memory_order_relaxed); }

std::string held_by_others(std::uint64_t bytes) {
  if (bytes == 0) return {};
  // Rounds up to whole MiB, so 1 byte reads as 1 and kMiB + 1 bytes as 2.
  return util::format(msg::kHeldByOthers, bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0));
}

bool Reservation::grow(std::uint64_t bytes, std::uint64_t budget, std::uint64_t* others) {
  std::uint64_t total = g_total.load(std::memory_order_relaxed);
  do {
    // Tested in two parts so that budget - total cannot wrap when the total already exceeds the
    // budget.
    if (total > budget || bytes > budget - total) {
      if (others != nullptr) *others = total - held_;
      return false;
    }
  } while (!g_total.compare_exchange_weak(total, total + bytes, std::memory_order_relaxed));
  held_ += bytes;
  return true;
}

void Reservation::shrink_to(std::uint64_t bytes) {
  if (held_ <= bytes) return;
  g_total.fetch_sub(held_ - bytes, std::memory_order_relaxed);
  held_ = bytes;
}

}  // namespace nivorel::engine::run_limits
