// A compact insertion-ordered index for the tables of one build: keys are
// numbered 0, 1, 2, ... in order of first insertion, and an open-addressing
// table of those numbers finds a key again. Each entry costs its key plus
// 8 to 16 bytes of table, far less than a node-based hash map, which matters
// because a build's tables live alongside the graph it is making.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace nivorel::engine::evidence {

template <class Key, class Hash>
class KeyedIndex {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  // The number of `key`, or kNone.
  std::uint32_t find(const Key& key) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Hash{}(key) & mask;; i = (i + 1) & mask) {
      const std::uint32_t n = slots_[i];
      if (n == kNone) return kNone;
      if (keys_[n] == key) return n;
    }
  }

  // The number of `key`, giving it the next number when new; the flag says
  // whether it was new.
  std::pair<std::uint32_t, bool> insert(const Key& key) {
    if ((keys_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Hash{}(key) & mask;; i = (i + 1) & mask) {
      const std::uint32_t n = slots_[i];
      if (n == kNone) {
        const auto fresh = static_cast<std::uint32_t>(keys_.size());
        slots_[i] = fresh;
        keys_.push_back(key);
        return {fresh, true};
      }
      if (keys_[n] == key) return {n, false};
    }
  }

  const Key& key(std::uint32_t n) const { return keys_[n]; }
  std::size_t size() const { return keys_.size(); }

 private:
  void grow() {
    const std::size_t cap = slots_.empty() ? 16 : slots_.size() * 2;
    slots_.assign(cap, kNone);
    const std::size_t mask = cap - 1;
    for (std::uint32_t n = 0; n < keys_.size(); ++n) {
      std::size_t i = Hash{}(keys_[n]) & mask;
      while (slots_[i] != kNone) i = (i + 1) & mask;
      slots_[i] = n;
    }
  }

  std::vector<Key> keys_;
  std::vector<std::uint32_t> slots_;
};

}  // namespace nivorel::engine::evidence
