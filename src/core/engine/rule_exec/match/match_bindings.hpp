// The variables of one rule match: node variables bound to node ids, edge
// variables bound to edge ids (NodeBinding / EdgeBinding entries).
//
// Names are borrowed: they view the texts of the rule (its patterns and its
// exists subqueries), which outlive every match and every pass made from the
// rule. A match holds up to four node and two edge bindings inline, so
// making one for each match allocates nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/engine/rule_exec/match/bindings.hpp"
#include "util/small_vector.hpp"

namespace nivorel::engine::rule_exec {

// Name -> value entries (`Member` is the value's field: an id, or a let
// value); a name occurs at most once.
template <class Binding, std::size_t N, auto Member = &Binding::id>
class BindingList {
 public:
  using Id = std::remove_cvref_t<decltype(std::declval<const Binding&>().*Member)>;

  std::optional<Id> find(std::string_view name) const {
    for (const Binding& b : entries_) {
      if (b.name == name) return b.*Member;
    }
    return std::nullopt;
  }
  // Binds `name`, replacing the value of a name already present.
  void set(std::string_view name, Id id) {
    for (Binding& b : entries_) {
      if (b.name == name) {
        b.*Member = id;
        return;
      }
    }
    entries_.push_back(Binding{name, id});
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // Removes every entry and keeps the storage.
  void clear() { entries_.clear(); }
  const Binding* begin() const { return entries_.begin(); }
  const Binding* end() const { return entries_.end(); }
  Binding& operator[](std::size_t i) { return entries_[i]; }
  const Binding& operator[](std::size_t i) const { return entries_[i]; }
  bool is_inline() const { return entries_.is_inline(); }
  operator std::span<const Binding>() const { return {entries_.data(), entries_.size()}; }

  // Same names with the same ids, whatever the order of entries.
  friend bool operator==(const BindingList& a, const BindingList& b) {
    if (a.size() != b.size()) return false;
    for (const Binding& e : a.entries_) {
      auto other = b.find(e.name);
      if (!other || *other != e.*Member) return false;
    }
    return true;
  }

 private:
  util::SmallVector<Binding, N> entries_;
};

// The `let` values of one match: a later let of a name replaces the value.
using LetValues = BindingList<NamedValue, 4, &NamedValue::value>;

// One match of a rule's patterns, asked one at a time: the node and edge
// matching, a row WhereRows asks alone, the join after an error.
struct MatchBindings {
  BindingList<NodeBinding, 4> node_bindings;
  BindingList<EdgeBinding, 2> edge_bindings;

  bool operator==(const MatchBindings&) const = default;
};

}  // namespace nivorel::engine::rule_exec
