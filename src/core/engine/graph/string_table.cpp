/*
 * Maps texts to symbols and back: a symbol is the index of its text in strings_, and index_ finds
 * the symbol from a view of that stored text.
 */
#include "core/engine/graph/string_table.hpp"

#include <utility>

namespace nivorel::engine::graph {

Sym StringTable::intern(std::string_view text) {
  if (auto found = index_.find(text); found != index_.end()) return found->second;
  // Only a new text is copied into a fresh shared string; a known one returns before any
  // allocation.
  return intern(make_shared_str(std::string(text)));
}

Sym StringTable::intern(const SharedStr& text) {
  if (auto found = index_.find(*text); found != index_.end()) return found->second;
  // Symbols are dense and never reused: the first new text gets 0, the next 1.
  auto sym = static_cast<Sym>(strings_.size());
  strings_.push_back(text);
  index_.emplace(std::string_view(*strings_.back()), sym);
  return sym;
}

std::optional<Sym> StringTable::find(std::string_view text) const {
  auto found = index_.find(text);
  if (found == index_.end()) return std::nullopt;
  return found->second;
}


}  // namespace nivorel::engine::graph
