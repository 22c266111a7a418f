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
  // Whether some entry has an id of `bound` or more.
  bool any_id_at_least(std::uint32_t bound) const {
    for (std::size_t i = bound; i < dense_.size(); ++i) {
      if (present_[i]) return true;
    }
    return std::ranges::any_of(sparse_, [&](const auto& entry) { return entry.first >= bound; });
  }
  // Room for about n entries in the side map, for callers about to add
  // many ids that may be sparse.
  void reserve_sparse(std::size_t n) { sparse_.reserve(n); }
  // Room in the array for ids below n, for callers about to add about n
  // dense ids: the array then grows to them without moving.
  void reserve_dense(std::size_t n) {
    dense_.reserve(n);
    present_.reserve(n);
  }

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
// position (the usual case: ids handed out by count) no table is kept;
// otherwise positions live in an array indexed by id (kNone where no
// record has the id), and ids far beyond the record count in a side map.
class PositionIndex {
 public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  std::uint32_t find(std::uint32_t id) const {
    if (identity_) return id < size_ ? id : kNone;
    if (id < dense_.size()) return dense_[id];
    if (sparse_.empty()) return kNone;
    auto it = sparse_.find(id);
    return it == sparse_.end() ? kNone : it->second;
  }

  // Records id at position `pos`, which must be the next position (append);
  // the id must be new.
  void append(std::uint32_t id, std::uint32_t pos) {
    if (identity_ && id == pos && pos == size_) [[likely]] {
      // Ids that are positions ascend already.
      last_id_ = id;
      ++size_;
      return;
    }
    append_other(id, pos);
  }

  // Whether every record's id is its position (then find is a range check).
  bool is_identity() const { return identity_; }
  // Whether ids rise with positions; then the last record's id is the
  // largest.
  bool ids_ascending() const { return ascending_; }
  std::size_t size() const { return size_; }

  // The index of n records whose ids are their positions.
  void assign_identity(std::size_t n) {
    identity_ = true;
    ascending_ = true;
    size_ = static_cast<std::uint32_t>(n);
    last_id_ = n == 0 ? 0 : size_ - 1;
    dense_ = {};
    sparse_.clear();
  }
  // The index of n records with ascending ids, last one `last_id`, given
  // as the array of positions by id (kNone where no record has the id),
  // which must cover every id.
  void assign_ascending(std::size_t n, std::uint32_t last_id, std::vector<std::uint32_t> by_id) {
    identity_ = false;
    ascending_ = true;
    size_ = static_cast<std::uint32_t>(n);
    last_id_ = last_id;
    dense_ = std::move(by_id);
    sparse_.clear();
  }

  // The index of records whose ids are id_at(0), ..., id_at(n - 1) (distinct)
  // at positions 0 .. n - 1: what appending them one by one gives, in one
  // pass over the ids and one over the array.
  template <class IdAt>
  void assign(std::size_t n, IdAt&& id_at) {
    std::uint32_t max_id = 0;
    bool identity = true;
    bool ascending = true;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t id = id_at(i);
      identity = identity && id == i;
      ascending = ascending && (i == 0 || id > max_id);
      max_id = std::max(max_id, id);
    }
    size_ = static_cast<std::uint32_t>(n);
    identity_ = identity;
    ascending_ = ascending;
    last_id_ = n == 0 ? 0 : id_at(n - 1);
    dense_.clear();
    sparse_.clear();
    if (identity || n == 0) {
      dense_.shrink_to_fit();
      return;
    }
    const std::size_t dense_size = std::min<std::size_t>(max_id, dense_limit()) + 1;
    dense_.assign(dense_size, kNone);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t id = id_at(i);
      if (id < dense_size) {
        dense_[id] = static_cast<std::uint32_t>(i);
      } else {
        sparse_.emplace(id, static_cast<std::uint32_t>(i));
      }
    }
  }

 private:
  [[gnu::noinline]] void append_other(std::uint32_t id, std::uint32_t pos) {
    ascending_ = ascending_ && (size_ == 0 || id > last_id_);
    last_id_ = id;
    if (identity_) {
      identity_ = false;
      dense_.resize(size_);
      for (std::uint32_t i = 0; i < size_; ++i) dense_[i] = i;
    }
    ++size_;
    put(id, pos);
  }

  // The array grows up to twice the record count (plus a little), which
  // keeps it proportional to the content.
  std::size_t dense_limit() const { return 2 * std::size_t{size_} + 1024; }

  void put(std::uint32_t id, std::uint32_t pos) {
    if (id >= dense_.size() && id <= dense_limit()) {
      // Ids usually arrive ascending: grow geometrically within the limit.
      const std::size_t size =
          std::max(std::size_t{id} + 1, std::min(2 * dense_.size(), dense_limit() + 1));
      dense_.resize(size, kNone);
      // Side-map entries the array now covers move into it, so an id
      // always lives in exactly one of the two.
      for (auto it = sparse_.begin(); it != sparse_.end();) {
        if (it->first < size) {
          dense_[it->first] = it->second;
          it = sparse_.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (id < dense_.size()) {
      dense_[id] = pos;
    } else {
      sparse_.insert_or_assign(id, pos);
    }
  }

  bool identity_ = true;
  bool ascending_ = true;
  std::uint32_t size_ = 0;
  std::uint32_t last_id_ = 0;  // the id of the last record
  std::vector<std::uint32_t> dense_;
  std::unordered_map<std::uint32_t, std::uint32_t, IdHash> sparse_;
};

}  // namespace nivorel::engine::graph
