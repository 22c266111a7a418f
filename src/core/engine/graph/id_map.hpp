// Maps keyed by graph identifiers. Ids are dense in practice (0, 1, 2, ...),
// so values live in a flat array indexed by id; an id far beyond the number
// of entries (a caller may choose any id) goes to a side hash map instead of
// blowing up the array.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/engine/graph/ids.hpp"

namespace nivorel::engine::graph {

template <class V>
class IdMap {
 public:
  const V* find(std::uint32_t id) const {
    if (id < dense_.size()) return present_[id] ? &dense_[id] : nullptr;
    if (sparse_.empty()) return nullptr;
    auto it = sparse_.find(id);
    return it == sparse_.end() ? nullptr : &it->second;
  }
  V* find(std::uint32_t id) {
    return const_cast<V*>(static_cast<const IdMap&>(*this).find(id));
  }
  bool contains(std::uint32_t id) const { return find(id) != nullptr; }

  // Sets the value of id, replacing an earlier one.
  V& set(std::uint32_t id, V value) {
    if (V* slot = find(id)) {
      *slot = std::move(value);
      return *slot;
    }
    ++count_;
    if (id < dense_.size() || id <= dense_limit()) {
      // Ids usually arrive ascending: grow geometrically (within the limit)
      // instead of one slot per new id.
      if (id >= dense_.size()) {
        grow_dense(std::max(std::size_t{id} + 1,
                            std::min(2 * dense_.size(), dense_limit() + 1)));
      }
      present_[id] = true;
      dense_[id] = std::move(value);
      return dense_[id];
    }
    return sparse_.insert_or_assign(id, std::move(value)).first->second;
  }

  bool erase(std::uint32_t id) {
    if (id < dense_.size()) {
      if (!present_[id]) return false;
      present_[id] = false;
      dense_[id] = V{};
      --count_;
      return true;
    }
    if (sparse_.erase(id) == 0) return false;
    --count_;
    return true;
  }

  std::size_t size() const { return count_; }
  // Room for about n entries in the side map, for callers about to add
  // many ids that may be sparse.
  void reserve_sparse(std::size_t n) { sparse_.reserve(n); }

  // Visits every entry: dense ids ascending, then the side map in no
  // particular order. Callers that need an order sort what they collect.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < dense_.size(); ++i) {
      if (present_[i]) f(static_cast<std::uint32_t>(i), dense_[i]);
    }
    for (const auto& [id, v] : sparse_) f(id, v);
  }

 private:
  // Growing the array up to twice the entry count (plus a little) keeps it
  // proportional to the content.
  std::size_t dense_limit() const { return 2 * count_ + 1024; }

  // Entries of the side map that the array now covers move into it, so an
  // id always lives in exactly one of the two.
  void grow_dense(std::size_t size) {
    dense_.resize(size);
    present_.resize(size, false);
    for (auto it = sparse_.begin(); it != sparse_.end();) {
      if (it->first < size) {
        present_[it->first] = true;
        dense_[it->first] = std::move(it->second);
        it = sparse_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::vector<V> dense_;
  std::vector<bool> present_;
  std::unordered_map<std::uint32_t, V, IdHash> sparse_;
  std::size_t count_ = 0;
};

// Id -> position in a record list. While every record's id equals its
// position (the usual case: ids handed out by count) no table is kept.
class PositionIndex {
 public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  std::uint32_t find(std::uint32_t id) const {
    if (identity_) return id < size_ ? id : kNone;
    const std::uint32_t* pos = map_.find(id);
    return pos ? *pos : kNone;
  }

  // Records id at position `pos`, which must be the next position (append).
  void append(std::uint32_t id, std::uint32_t pos) {
    if (identity_ && id == pos && pos == size_) {
      ++size_;
      return;
    }
    if (identity_) {
      for (std::uint32_t i = 0; i < size_; ++i) map_.set(i, i);
      identity_ = false;
    }
    map_.set(id, pos);
    ++size_;
  }


 private:
  bool identity_ = true;
  std::uint32_t size_ = 0;
  IdMap<std::uint32_t> map_;
};

}  // namespace nivorel::engine::graph
