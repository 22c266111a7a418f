#include "core/engine/run_limits/match_budget.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "core/engine/run_limits/messages.hpp"
#include "core/engine/run_limits/run_limits.hpp"

namespace nivorel::engine::run_limits {

std::uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return std::uint64_t{4} << 30;
  const auto p = static_cast<std::uint64_t>(pages);
  const auto s = static_cast<std::uint64_t>(page_size);
  return p > UINT64_MAX / s ? UINT64_MAX : p * s;
}

std::uint64_t default_working_memory() {
  std::uint64_t memory = physical_memory();
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    memory = std::min<std::uint64_t>(memory, limit.rlim_cur);
  }
  return memory / 2;
}

std::uint64_t bytes_per_match(std::size_t node_variables, std::size_t edge_variables) {
  const std::uint64_t row = 4 * (std::uint64_t{node_variables} + edge_variables);
  const std::uint64_t order = 8;
  // Ordering by edges: two 64-bit words per match for packed keys, or the
  // edge ids with a position and a result slot when they do not pack; then
  // the rows are copied once more into the new order.
  const std::uint64_t keys = std::max<std::uint64_t>(16, 4 * std::uint64_t{edge_variables} + 8);
  return row + order + std::max(keys, row);
}

MatchBudget::MatchBudget(std::string_view rule, std::size_t node_variables,
                         std::size_t edge_variables)
    : rule_(rule), bytes_per_match_(bytes_per_match(node_variables, edge_variables)) {
  const Limits* limits = installed();
  memory_ = limits != nullptr && limits->match_memory != 0 ? limits->match_memory
                                                           : default_working_memory();
  max_matches_ = memory_ / bytes_per_match_;
}

errors::ExecResult<void> MatchBudget::status() const {
  if (exceeded_) {
    return errors::fail(errors::Validation, msg::kMatchBudget, rule_, max_matches_,
                        memory_ / (1024 * 1024), bytes_per_match_);
  }
  return run_limits::status();
}

}  // namespace nivorel::engine::run_limits
