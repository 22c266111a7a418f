// What the running thread is building, so that a failed allocation can say
// what it was for. A scope names its work; when an exception unwinds
// scopes, the innermost one it leaves is recorded, and the caller that
// turns the exception into an error (the Python module's MemoryError)
// takes it from there. Recording copies the name into a fixed buffer on
// this thread: it allocates nothing, since memory is what ran out.
//
//   run_limits::Building building(msg::kStoringMatches, rule.name);
#pragma once

#include <string>
#include <string_view>

#include "util/message.hpp"

namespace nivorel::engine::run_limits {

class Building {
 public:
  explicit Building(const util::Message<0>& what) noexcept : Building(&what, nullptr, {}) {}
  Building(const util::Message<1>& what, std::string_view name) noexcept
      : Building(nullptr, &what, name) {}
  ~Building();
  Building(const Building&) = delete;
  Building& operator=(const Building&) = delete;

 private:
  Building(const util::Message<0>* plain, const util::Message<1>* named,
           std::string_view name) noexcept;

  const util::Message<0>* plain_;
  const util::Message<1>* named_;
  std::string_view name_;
  int uncaught_;        // exceptions in flight when the scope began
  Building* outer_;     // the enclosing scope on this thread
};

// The work of the innermost scope the last exception on this thread
// unwound, as text; empty when none did. Forgets it.
std::string take_unwound_building();
// Forgets it without reading it.
void forget_unwound_building() noexcept;

}  // namespace nivorel::engine::run_limits
