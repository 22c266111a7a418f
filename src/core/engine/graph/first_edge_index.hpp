// Position of the first stored edge (in base order) of every (source node,
// edge type) pair, so competing-group lookups cost one probe instead of a
// walk over all edges. Open addressing over two flat arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/engine/graph/ids.hpp"

namespace nivorel::engine::graph {

class FirstEdgeIndex {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffu;

  static std::uint64_t key(NodeId src, std::uint32_t type_sym) {
    return (std::uint64_t{src.value} << 32) | type_sym;
  }

  std::uint32_t find(std::uint64_t k) const {
    if (keys_.empty()) return kNone;
    std::size_t mask = keys_.size() - 1;
    for (std::size_t i = IdHash::mix(k) & mask;; i = (i + 1) & mask) {
      if (keys_[i] == k) return values_[i];
      if (keys_[i] == kEmpty) return kNone;
    }
  }

  // Keeps an existing (earlier) position.
  void add_if_absent(std::uint64_t k, std::uint32_t pos) {
    if ((count_ + 1) * 2 > keys_.size()) grow();
    std::size_t mask = keys_.size() - 1;
    for (std::size_t i = IdHash::mix(k) & mask;; i = (i + 1) & mask) {
      if (keys_[i] == k) return;
      if (keys_[i] == kEmpty) {
        keys_[i] = k;
        values_[i] = pos;
        ++count_;
        return;
      }
    }
  }

  // Replaces every stored position p by to(p): for a base whose edges moved
  // without changing their order, where each pair's first edge stayed.
  template <class To>
  void move_positions(To&& to) {
    for (std::uint32_t& v : values_) {
      if (v != kNone) v = to(v);
    }
  }

  bool empty() const { return count_ == 0; }

  void clear() {
    keys_.clear();
    values_.clear();
    count_ = 0;
  }

 private:
  // Type symbols never use the top bit, so this key is never a real one.
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  void grow() {
    std::vector<std::uint64_t> old_keys = std::move(keys_);
    std::vector<std::uint32_t> old_values = std::move(values_);
    std::size_t cap = old_keys.empty() ? 16 : old_keys.size() * 2;
    keys_.assign(cap, kEmpty);
    values_.assign(cap, kNone);
    count_ = 0;
    for (std::size_t i = 0; i < old_keys.size(); ++i) {
      if (old_keys[i] != kEmpty) add_if_absent(old_keys[i], old_values[i]);
    }
  }

  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> values_;
  std::size_t count_ = 0;
};

}  // namespace nivorel::engine::graph
