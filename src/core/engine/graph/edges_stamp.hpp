// A number that names the state of a base's edges: their ids, sources and
// existence beliefs, and the competing groups those beliefs read. A reader
// that built something from the edges (graph/degree_counts.hpp) keeps the
// number and, asked again later, reuses what it built when the base gives
// the same number: no edge, edge belief or group of that base changed in
// between.
//
// Why equal numbers mean unchanged edges: numbers come from one counter for
// the whole process and are never given twice, so a base freed and another
// made at the same address never give a number the first one gave. A base
// takes its number when first asked. Every change of a base is made either
// through the base BeliefGraph::owned_base hands out, or by folding the log
// (BeliefGraph::compact): both forget the number before anything changes,
// so the next ask takes a new one. A copy of a base starts without a
// number. Attribute beliefs written through BeliefGraph's owned attribute
// pointers change no edge and keep the number, as does making a graph the
// only holder of a base it already holds alone with nothing pending.
//
// Threads: a base that graphs share is read by many threads and changed by
// none; they may ask at once, and all get the number one of them set. Only
// a base one graph holds alone is forgotten, by that graph's thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace nivorel::engine::graph {

class EdgesStamp {
 public:
  EdgesStamp() = default;
  // A copy is another base: it takes a number of its own when asked.
  // noexcept, so that the base keeps its noexcept moves.
  EdgesStamp(const EdgesStamp&) noexcept {}
  EdgesStamp& operator=(const EdgesStamp&) noexcept {
    forget();
    return *this;
  }

  // This state's number (never 0).
  std::uint64_t get() const {
    std::uint64_t v = value_.load(std::memory_order_acquire);
    if (v != 0) return v;
    const std::uint64_t fresh = next().fetch_add(1, std::memory_order_relaxed) + 1;
    // Another thread may have set one first: then that one stands.
    if (value_.compare_exchange_strong(v, fresh, std::memory_order_acq_rel)) return fresh;
    return v;
  }
  // The edges may change: the next ask takes a new number.
  void forget() noexcept { value_.store(0, std::memory_order_relaxed); }

 private:
  static std::atomic<std::uint64_t>& next() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
  }
  mutable std::atomic<std::uint64_t> value_{0};
};

}  // namespace nivorel::engine::graph
