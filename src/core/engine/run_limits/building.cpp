#include "core/engine/run_limits/building.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>

namespace nivorel::engine::run_limits {
namespace {

struct Unwound {
  const util::Message<0>* plain = nullptr;
  const util::Message<1>* named = nullptr;
  char name[256] = {};  // longer names are cut
  std::size_t length = 0;
};

struct ThreadState {
  Building* innermost = nullptr;
  Unwound unwound;
};

ThreadState& state() {
  // Built without dynamic initialisation, so reaching it needs no allocation.
  static constinit thread_local ThreadState s;
  return s;
}

}  // namespace

Building::Building(const util::Message<0>* plain, const util::Message<1>* named,
                   std::string_view name) noexcept
    : plain_(plain), named_(named), name_(name), uncaught_(std::uncaught_exceptions()) {
  ThreadState& s = state();
  outer_ = s.innermost;
  // A new outermost scope starts afresh: what an earlier failure left is
  // not this work's.
  if (outer_ == nullptr) s.unwound = Unwound{};
  s.innermost = this;
}

Building::~Building() {
  ThreadState& s = state();
  s.innermost = outer_;
  // The scope is being left by unwinding only when more exceptions are in flight than when it
  // began.
  if (std::uncaught_exceptions() <= uncaught_) return;
  Unwound& u = s.unwound;
  // Inner scopes are destroyed first, so the first record is the innermost and outer scopes leave
  // it alone.
  if (u.plain != nullptr || u.named != nullptr) return;  // an inner scope was first
  u.plain = plain_;
  u.named = named_;
  u.length = std::min(name_.size(), sizeof u.name);
  std::copy_n(name_.data(), u.length, u.name);
}

std::string take_unwound_building() {
  Unwound& u = state().unwound;
  std::string text;
  if (u.plain != nullptr) text = util::format(*u.plain);
  // The constructors set only one of plain and named, so at most one of these formats.
  if (u.named != nullptr) text = util::format(*u.named, std::string_view(u.name, u.length));
  u = Unwound{};
  return text;
}

void forget_unwound_building() noexcept { state().unwound = Unwound{}; }

}  // namespace nivorel::engine::run_limits
