// Code point range tables generated for one pinned Unicode version
// (scripts/gen_unicode_tables.py). Ranges are inclusive, sorted, disjoint.
#pragma once

#include <span>

namespace nivorel::util::unicode_tables {

struct CodePointRange {
  char32_t lo;
  char32_t hi;
};

std::span<const CodePointRange> non_printable();
std::span<const CodePointRange> grapheme_extend();

}  // namespace nivorel::util::unicode_tables
