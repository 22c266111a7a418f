/*
 * Keeps each thread's poll countdown, stop flag and installed limits, asks the stop check when a
 * poll empties the countdown, and swaps limits in and out per scope.
 */
#include "core/engine/run_limits/run_limits.hpp"

#include <algorithm>

#include "core/engine/run_limits/messages.hpp"

namespace nivorel::engine::run_limits {

namespace detail {

PollState& state() {
  static constinit thread_local PollState s;
  return s;
}

bool ask(PollState& s) {
  // A stopped run keeps the countdown at zero, so that every later poll
  // comes here and fails too.
  if (s.stopped) return true;
  // With no check installed, the countdown restarts at the default interval and the run never
  // stops.
  if (s.limits == nullptr || s.limits->stop.ask == nullptr) {
    s.left = kPollInterval;
    return false;
  }
  // Refilled at least to 1, so a poll_interval of 0 cannot leave the countdown at zero as a stop
  // does.
  s.left = std::max<std::uint32_t>(s.limits->poll_interval, 1);
  if (!s.limits->stop.ask(s.limits->stop.context)) return false;
  s.stopped = true;
  s.left = 0;
  return true;
}

}  // namespace detail

// The whole previous state is saved, stop flag included. A nested run starts unstopped, and the
// destructor gives the outer run back its countdown and flag.
ScopedLimits::ScopedLimits(const Limits& limits) noexcept : saved_(detail::state()) {
  detail::state() =
      detail::PollState{std::max<std::uint32_t>(limits.poll_interval, 1), false, &limits};
}

ScopedLimits::~ScopedLimits() { detail::state() = saved_; }

errors::ExecError interrupted() { return errors::error(errors::Interrupted, msg::kInterrupted); }

errors::ExecResult<void> status() {
  if (detail::state().stopped) return util::fail(interrupted());
  return {};
}

const Limits* installed() { return detail::state().limits; }

}  // namespace nivorel::engine::run_limits
