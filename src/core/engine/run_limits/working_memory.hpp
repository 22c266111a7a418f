// One working-memory budget for the whole process. Every rule pass that
// stores matches and every belief propagation that builds its neighbour
// structure reserves what it will need here before it allocates, and gives
// it back when that memory is freed, also when it fails or is stopped: runs
// on several threads at once then share one budget rather than each taking
// all of it.
//
// A reservation is checked against the budget its caller names (the
// installed limits' or default_working_memory()): it fits when everything
// the process holds, its own share included, stays within that budget.
#pragma once

#include <cstdint>
#include <string>

namespace nivorel::engine::run_limits {

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// What every reservation of the process holds together, in bytes.
std::uint64_t reserved_total();

// The clause a budget error adds when other runs hold `bytes` of the
// budget: empty for 0.
std::string held_by_others(std::uint64_t bytes);

class Reservation {
 public:
  Reservation() = default;
  ~Reservation() { release(); }
  Reservation(Reservation&& other) noexcept : held_(other.held_) { other.held_ = 0; }
  Reservation& operator=(Reservation&& other) noexcept {
    if (this != &other) {
      release();
      held_ = other.held_;
      other.held_ = 0;
    }
    return *this;
  }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

  // Adds `bytes` when the process's total stays within `budget`. Otherwise
  // changes nothing, sets `others` (when given) to what the process's other
  // reservations held at that moment, and returns false.
  [[nodiscard]] bool grow(std::uint64_t bytes, std::uint64_t budget, std::uint64_t* others = nullptr);
  // Gives back what is held beyond `bytes`.
  void shrink_to(std::uint64_t bytes);
  void release() { shrink_to(0); }
  std::uint64_t held() const { return held_; }

 private:
  std::uint64_t held_ = 0;
};

}  // namespace nivorel::engine::run_limits
