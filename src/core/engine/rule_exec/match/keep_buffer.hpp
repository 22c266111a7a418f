#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/engine/rule_exec/match/candidates.hpp"

namespace nivorel::engine::rule_exec {

// The kept candidates of a walk that decides them without a branch on the
// verdict (which follows the probabilities and so is hard to predict):
// each candidate is written to a small buffer and counted only when kept.
// The buffer goes to the list whenever it fills, and the walk flushes it
// before it puts any candidate on the list itself, so the list holds the
// kept candidates in the order the walk reads them. The ascending flag and
// the last id follow the kept candidates alone, so they are brought up to
// date as the buffer goes to the list, not for every candidate read.
class KeepBuffer {
 public:
  KeepBuffer(CandidateList& out, std::uint32_t last, bool ascending)
      : last(last), ascending(ascending), out_(out) {}

  // The id last kept, and whether the kept ids have risen so far: current
  // after a flush.
  std::uint32_t last;
  bool ascending;

  // Candidate c, kept when keep is 1, left behind when it is 0.
  void put(const EdgeMatchCandidate& c, std::uint32_t keep) {
    buffer_[held_] = c;
    held_ += keep;
    if (held_ == kSize) flush();
  }

  void flush() {
    std::uint32_t before = last;
    std::uint32_t falls = 0;
    for (std::size_t k = 0; k < held_; ++k) {
      falls |= static_cast<std::uint32_t>(buffer_[k].edge.value < before);
      before = buffer_[k].edge.value;
    }
    ascending = ascending && falls == 0;
    last = before;
    // Grown, then copied in bytes: an insert copies candidate by candidate,
    // since their ids are not trivial to make.
    static_assert(std::is_trivially_copyable_v<EdgeMatchCandidate>);
    const std::size_t at = out_.size();
    out_.resize(at + held_);
    std::memcpy(out_.data() + at, buffer_.data(), held_ * sizeof(EdgeMatchCandidate));
    held_ = 0;
  }

 private:
  static constexpr std::size_t kSize = 64;
  CandidateList& out_;
  std::array<EdgeMatchCandidate, kSize> buffer_;
  std::size_t held_ = 0;
};

}  // namespace nivorel::engine::rule_exec
