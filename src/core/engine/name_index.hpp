// A read-only index from declaration name to position in a declaration list.
// Names are views into the list's own strings, so the list must outlive the
// index and never change after the index is built.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace nivorel::engine {

// Which declaration a name keeps when several declarations share it.
enum class KeepDeclaration : std::uint8_t { First, Last };

class NameIndex {
 public:
  NameIndex() = default;

  // Indexes `declarations` (anything with a `name` string) by name.
  template <class Declarations>
  NameIndex(const Declarations& declarations, KeepDeclaration keep) {
    entries_.reserve(declarations.size());
    std::uint32_t position = 0;
    for (const auto& declaration : declarations) {
      entries_.emplace_back(std::string_view{declaration.name}, position++);
    }
    finish(keep);
  }

  // The position of the kept declaration of `name`, if any declaration has it.
  [[nodiscard]] std::optional<std::size_t> find(std::string_view name) const noexcept;

  // Number of distinct names.
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }

 private:
  using Entry = std::pair<std::string_view, std::uint32_t>;

  // Sorts by name (byte-wise) keeping declaration order among equal names,
  // then keeps one entry per name.
  void finish(KeepDeclaration keep);

  std::vector<Entry> entries_;
};

}  // namespace nivorel::engine
