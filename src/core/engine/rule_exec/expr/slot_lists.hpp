// Small lists of names and slots a rule pass resolves its expressions and
// actions against: a name's position in its list, and a list that holds
// each entry once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace nivorel::engine::rule_exec {

// The position of the first entry equal to `name`, or nullopt.
template <class Names>
std::optional<std::uint32_t> position_of(const Names& names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

// Appends `item` unless the list holds it already.
template <class T>
void add_once(std::vector<T>& list, const T& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace nivorel::engine::rule_exec
