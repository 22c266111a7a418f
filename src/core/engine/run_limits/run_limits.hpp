// What bounds a run besides its input: a stop check the caller hands in, and
// the memory the matches of one rule pass may take.
//
// The caller installs its limits for the duration of a run on its thread
// (ScopedLimits); without one, a run is never asked to stop and the match
// budget is derived from the machine's memory.
//
// The engine's long loops poll at their heads. Polls share one per-thread
// countdown, so nested loops (an exists subquery inside a join inside a
// fixpoint) together ask the check once every kPollInterval units of work,
// however the work is split between them; between checks a poll is a
// decrement and a compare. Once the check has said stop, every later poll
// of the run fails at once, so each loop it reaches unwinds.
//
//   run_limits::Poller poll;              // before the loop: finds the countdown once
//   for (...) {
//     NIVOREL_TRY(poll());                // in a function returning an ExecResult
//     if (poll.stop_requested()) break;   // elsewhere; the caller then checks status()
//   }
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/engine/errors.hpp"

namespace nivorel::engine::run_limits {

// The caller's check: asked from the run's thread, now and then; returns
// true when the run should stop. It may take as long as it likes, but is
// asked from deep inside the engine, so it must not run the engine on the
// limits it was installed with.
struct StopCheck {
  bool (*ask)(void* context) = nullptr;
  void* context = nullptr;
};

// Units of work between two questions to the check. A unit is one
// iteration of a polled loop: a candidate tried, a match visited, a block
// of message slots.
inline constexpr std::uint32_t kPollInterval = 1u << 14;

struct Limits {
  StopCheck stop;
  // Units of work between two questions to the check (at least 1).
  std::uint32_t poll_interval = kPollInterval;
  // Bytes the stored matches of one rule pass may take; 0 takes the
  // default (default_working_memory()).
  std::uint64_t match_memory = 0;
};

namespace detail {

struct PollState {
  std::uint32_t left = kPollInterval;  // units until the check is asked
  bool stopped = false;                // the check said stop
  const Limits* limits = nullptr;      // the installed limits, if any
};

// This thread's state. Out of line on purpose: a loop then keeps the
// address it returned, where the inline form of a thread-local's address in
// a shared library is recomputed, a library call, at every use.
PollState& state();

// The countdown ran out (or the run was stopped): asks the check.
[[nodiscard]] bool ask(PollState& s);

}  // namespace detail

// Installs `limits` on this thread until the end of the scope, then puts back
// what was installed before (scopes nest: a run inside a check gets its own).
// `limits` must outlive the scope.
class ScopedLimits {
 public:
  explicit ScopedLimits(const Limits& limits) noexcept;
  ~ScopedLimits();
  ScopedLimits(const ScopedLimits&) = delete;
  ScopedLimits& operator=(const ScopedLimits&) = delete;

 private:
  detail::PollState saved_;
};

// The error of a stopped run.
errors::ExecError interrupted();

// Polls at a loop head; finds the per-thread countdown once, when made.
class Poller {
 public:
  Poller() noexcept : s_(detail::state()) {}

  // True when the run should stop; `work` units are counted.
  [[nodiscard]] bool stop_requested(std::size_t work = 1) {
    if (s_.left > work) [[likely]] {
      s_.left -= static_cast<std::uint32_t>(work);
      return false;
    }
    return detail::ask(s_);
  }
  // How many of `units` polls in a row would pass before one says stop:
  // `units` when none does. The same questions to the check, and the same
  // countdown after, as that many calls of stop_requested() up to the
  // first that returns true; one compare while the countdown lasts.
  [[nodiscard]] std::size_t units_until_stop(std::size_t units) {
    if (s_.left > units) [[likely]] {
      s_.left -= static_cast<std::uint32_t>(units);
      return units;
    }
    std::size_t passed = 0;
    while (passed < units && !stop_requested()) ++passed;
    return passed;
  }
  // The same, as a result: fails with the interrupted error.
  [[nodiscard]] errors::ExecResult<void> operator()(std::size_t work = 1) {
    if (stop_requested(work)) [[unlikely]] return util::fail(interrupted());
    return {};
  }

 private:
  detail::PollState& s_;
};

// One poll, for a loop whose iterations are long enough that finding the
// countdown each time costs nothing.
[[nodiscard]] inline errors::ExecResult<void> poll(std::size_t work = 1) {
  return Poller()(work);
}

// The interrupted error when the check has said stop during this run,
// success otherwise. For the callers of loops that break out on a stop
// without returning an error.
[[nodiscard]] errors::ExecResult<void> status();

// The limits installed on this thread, or nullptr.
const Limits* installed();

}  // namespace nivorel::engine::run_limits
