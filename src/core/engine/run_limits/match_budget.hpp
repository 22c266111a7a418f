// The memory guard of rule matching. A pass stores every match before it
// runs any action, and a rule of several patterns can have as many matches
// as the product of its candidate lists: before storing more than its
// budget holds, the pass fails with a Validation error naming the rule and
// the number of matches reached, instead of exhausting memory.
//
// The budget is the installed limits' match_memory (run_limits.hpp), or
// default_working_memory(); the process's other runs hold part of it
// (working_memory.hpp), and the error then says how much.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/engine/errors.hpp"
#include "core/engine/run_limits/working_memory.hpp"

namespace nivorel::engine::run_limits {

// The machine's physical memory in bytes; 4 GiB when the system does not
// say.
std::uint64_t physical_memory();

// Half of the machine's physical memory, or, under an address-space limit,
// half of what the limit leaves beside the allocator's thread arenas
// (thread_arenas.hpp) when that is lower: the default working memory that
// the process's rule passes and belief propagations share. Without room
// for the arenas, several threads that each reserve a share of a budget of
// half the limit could together map more than the limit allows.
std::uint64_t default_working_memory();

// What one stored match costs at the pass's peak, ordering included, in
// bytes: s = node_variables + edge_variables ids of 4 bytes each, k =
// edge_variables.
//
//   8s + max(16, 4k + 4)
//
// While the rows are copied into their new order both copies are alive
// (8s), beside the keys that order them: two 64-bit words per match when
// the sorted edge ids and the match's position pack into one (16), else the
// k edge ids and a 32-bit position (4k + 4; sorting them takes 4 bytes more
// per match, but before the rows are copied). Matches in the order they
// were stored need no list of row numbers. 112 bytes at most per match
// measured for 8 node and 4 edge variables (packed keys), charged 116. A
// pass also keeps up to two partly filled blocks of rows (16,384 rows
// each), which no budget of practical size notices.
std::uint64_t bytes_per_match(std::size_t node_variables, std::size_t edge_variables);

// What one match costs once ordered, for as long as the pass keeps its
// matches: its row.
std::uint64_t bytes_per_kept_match(std::size_t node_variables, std::size_t edge_variables);

class MatchBudget {
 public:
  // `rule` names the rule in the error; it must outlive the budget.
  MatchBudget(std::string_view rule, std::size_t node_variables, std::size_t edge_variables);

  // Whether a pass that stores `stored` matches may store one more: the
  // process's working memory (working_memory.hpp) is reserved ahead, a
  // block of matches at a time.
  [[nodiscard]] bool admit(std::size_t stored) {
    if (stored < reserved_matches_) [[likely]] return true;
    return reserve_more(stored);
  }
  // The budget's error once admit has refused a match; otherwise the
  // interrupted error when the run was stopped (run_limits::status); else
  // success.
  [[nodiscard]] errors::ExecResult<void> status() const;
  // What `stored` ordered matches keep reserved while the pass holds them;
  // the budget holds nothing after.
  [[nodiscard]] Reservation keep(std::size_t stored);

 private:
  bool reserve_more(std::size_t stored);

  std::string_view rule_;
  std::uint64_t memory_ = 0;
  std::uint64_t bytes_per_match_ = 0;
  std::uint64_t bytes_per_kept_match_ = 0;
  std::uint64_t reserved_matches_ = 0;
  Reservation reservation_;
  bool exceeded_ = false;
  std::uint64_t reached_ = 0;  // matches stored when refused
  std::uint64_t others_ = 0;   // bytes other runs held then
};

}  // namespace nivorel::engine::run_limits
