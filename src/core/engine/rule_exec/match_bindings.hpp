// The variables of one rule match and the value maps a rule expression reads.
//
// A match binds node variables to node ids and edge variables to edge ids.
// Names are borrowed: they view the texts of the rule (its patterns, its
// `let` actions, its exists subqueries), which outlive every match, every
// expression context and every pass made from the rule. A match holds up to
// four node and two edge bindings inline, so making one for each candidate
// match allocates nothing.
//
// How an expression context reads names (rule expressions):
//   locals (the match's `let` values), then globals (imported metric values),
//   then node bindings (the id as a number), then edge bindings.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/engine/graph/ids.hpp"
#include "util/small_vector.hpp"

namespace nivorel::engine::rule_exec {

using graph::EdgeId;
using graph::NodeId;

// Name -> id entries; a name occurs at most once. Lookups are linear scans:
// a rule binds a handful of variables.
template <class Id, std::size_t N>
class NameBindings {
 public:
  using Entry = std::pair<std::string_view, Id>;

  std::optional<Id> find(std::string_view name) const {
    for (const Entry& e : entries_) {
      if (e.first == name) return e.second;
    }
    return std::nullopt;
  }
  bool contains(std::string_view name) const { return find(name).has_value(); }
  // Binds `name`, replacing the id of a name already present.
  void set(std::string_view name, Id id) {
    for (Entry& e : entries_) {
      if (e.first == name) {
        e.second = id;
        return;
      }
    }
    entries_.emplace_back(name, id);
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Entry* begin() const { return entries_.begin(); }
  const Entry* end() const { return entries_.end(); }
  void reserve(std::size_t n) { entries_.reserve(n); }

  // Same names with the same ids, whatever the order of entries.
  friend bool operator==(const NameBindings& a, const NameBindings& b) {
    if (a.size() != b.size()) return false;
    for (const Entry& e : a.entries_) {
      auto other = b.find(e.first);
      if (!other || *other != e.second) return false;
    }
    return true;
  }

 private:
  util::SmallVector<Entry, N> entries_;
};

// One match of a rule's patterns.
struct MatchBindings {
  NameBindings<NodeId, 4> node_bindings;
  NameBindings<EdgeId, 2> edge_bindings;

  bool operator==(const MatchBindings&) const = default;
};

// The `let` values of one match: name -> value, a later `let` of a name
// replacing the earlier value. Names view the rule's `let` actions.
class Locals {
 public:
  std::optional<double> find(std::string_view name) const {
    for (const auto& e : entries_) {
      if (e.first == name) return e.second;
    }
    return std::nullopt;
  }
  void set(std::string_view name, double value) {
    for (auto& e : entries_) {
      if (e.first == name) {
        e.second = value;
        return;
      }
    }
    entries_.emplace_back(name, value);
  }
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }

 private:
  util::SmallVector<std::pair<std::string_view, double>, 4> entries_;
};

// String hash usable with std::string_view lookups into a std::string map.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

// The flow's imported metric values by name; read only by rules.
using Globals = std::unordered_map<std::string, double, TextHash, std::equal_to<>>;

inline std::optional<double> find_global(const Globals& globals, std::string_view name) {
  auto it = globals.find(name);
  if (it == globals.end()) return std::nullopt;
  return it->second;
}

}  // namespace nivorel::engine::rule_exec
