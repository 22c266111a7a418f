// The memory guard of rule matching. A pass stores every match before it
// runs any action, and a rule of several patterns can have as many matches
// as the product of its candidate lists: before storing more than its
// budget holds, the pass fails with a Validation error naming the rule and
// the number of matches reached, instead of exhausting memory.
//
// The budget is the installed limits' match_memory (run_limits.hpp), or
// default_working_memory().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/engine/errors.hpp"

namespace nivorel::engine::run_limits {

// The machine's physical memory in bytes; 4 GiB when the system does not
// say.
std::uint64_t physical_memory();

// Half of the machine's physical memory, or half of the process's
// address-space limit when that is lower: the default working memory of
// one rule pass's matches and of one belief propagation.
std::uint64_t default_working_memory();

// What one stored match costs at the pass's peak: its row of ids (one
// 32-bit id per variable), its entry in the match order (with room for the
// order's growth), and the larger of the keys that order it by edges and
// the copy of its row in that order.
std::uint64_t bytes_per_match(std::size_t node_variables, std::size_t edge_variables);

class MatchBudget {
 public:
  // `rule` names the rule in the error; it must outlive the budget.
  MatchBudget(std::string_view rule, std::size_t node_variables, std::size_t edge_variables);

  // Whether a pass that stores `stored` matches may store one more.
  [[nodiscard]] bool admit(std::size_t stored) {
    if (stored < max_matches_) [[likely]] return true;
    exceeded_ = true;
    return false;
  }
  // The budget's error once admit has refused a match; otherwise the
  // interrupted error when the run was stopped (run_limits::status); else
  // success.
  [[nodiscard]] errors::ExecResult<void> status() const;


 private:
  std::string_view rule_;
  std::uint64_t memory_ = 0;
  std::uint64_t bytes_per_match_ = 0;
  std::uint64_t max_matches_ = 0;
  bool exceeded_ = false;
};

}  // namespace nivorel::engine::run_limits
