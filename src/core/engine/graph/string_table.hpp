// Per-base table of the texts a graph repeats (node labels, edge types,
// attribute names, correlation keys). Records hold 4-byte symbols instead of
// their own copies of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/engine/graph/posteriors.hpp"

namespace nivorel::engine::graph {

using Sym = std::uint32_t;

class StringTable {
 public:
  // The symbol of `text`, adding it when new.
  Sym intern(std::string_view text);
  // Same, reusing the caller's shared string when the text is new.
  Sym intern(const SharedStr& text);
  std::optional<Sym> find(std::string_view text) const;

  std::string_view text(Sym s) const { return *strings_[s]; }
  const SharedStr& shared(Sym s) const { return strings_[s]; }
  std::size_t size() const { return strings_.size(); }


 private:
  // Keys view the texts held by `strings_`; copies of the table share those
  // texts, so copied keys stay valid.
  std::vector<SharedStr> strings_;
  std::unordered_map<std::string_view, Sym> index_;
};

}  // namespace nivorel::engine::graph
