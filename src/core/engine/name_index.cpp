#include "core/engine/name_index.hpp"

namespace nivorel::engine {

void NameIndex::finish(KeepDeclaration keep) {
  const auto by_name = [](const Entry& a, const Entry& b) { return a.first < b.first; };
  // Stable: among equal names the declarations stay in program order, so
  // the first of a run is the first declaration and the last the last one.
  std::stable_sort(entries_.begin(), entries_.end(), by_name);
  std::size_t out = 0;
  for (std::size_t i = 0; i < entries_.size();) {
    std::size_t end = i + 1;
    while (end < entries_.size() && entries_[end].first == entries_[i].first) ++end;
    entries_[out++] = keep == KeepDeclaration::First ? entries_[i] : entries_[end - 1];
    i = end;
  }
  entries_.resize(out);
  entries_.shrink_to_fit();
}

std::optional<std::size_t> NameIndex::find(std::string_view name) const noexcept {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                                   [](const Entry& e, std::string_view n) { return e.first < n; });
  if (it == entries_.end() || it->first != name) return std::nullopt;
  return it->second;
}

}  // namespace nivorel::engine
