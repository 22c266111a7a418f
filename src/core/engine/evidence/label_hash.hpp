// The hash of a (node type number, label) pair, for the table that numbers
// nodes (label_table.hpp), and the equality of short texts. Labels are
// mostly short, so they are read a word at a time without a library call,
// the length and type mixed in first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace nivorel::engine::evidence::detail {

// The 128-bit product of a and b folded to 64 bits: every bit of either
// factor reaches the middle of the product, and the fold brings the middle
// to the low bits, which pick the table slot. One multiply takes in two
// words of a label.
__extension__ using Product = unsigned __int128;
inline std::uint64_t fold_product(std::uint64_t a, std::uint64_t b) {
  const Product product = static_cast<Product>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Odd constants with bits spread over the word, so that a factor is
// rarely zero or a power of two for the texts labels hold.
inline constexpr std::uint64_t kFactorA = 0x9e3779b97f4a7c15ull;
inline constexpr std::uint64_t kFactorB = 0xd6e8feb86659fd93ull;

// Up to 8 bytes of `text` from `at`, zero-padded, in memory order: two
// overlapping loads cover 4 to 8 bytes, three single bytes 1 to 3.
inline std::uint64_t load_word(std::string_view text, std::size_t at) {
  const char* p = text.data() + at;
  const std::size_t n = std::min<std::size_t>(8, text.size() - at);
  if (n == 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
  }
  if (n >= 4) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return std::uint64_t{lo} | std::uint64_t{hi} << (8 * (n - 4));
  }
  if (n == 0) return 0;
  const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
  return byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
}

// Texts up to this length (names, most ids) are read a word at a time
// with loads that stay within their bounds; the log copies them in words.
inline constexpr std::size_t kShortText = 16;

// The 8 bytes of `text` at `at`, which has 8 bytes from there.
inline std::uint64_t word_at(std::string_view text, std::size_t at) {
  std::uint64_t word;
  std::memcpy(&word, text.data() + at, 8);
  return word;
}

// a == b, inline, without a library call: texts past a word compare whole
// words, the last ending with the text (overlapping the one before when
// the length is no multiple of 8), which covers every byte once or twice.
// Labels of a few dozen bytes (UUIDs) then cost a few compares, where a
// call of memcmp cost as much as the rest of a table lookup.
inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  if (size <= 8) return load_word(a, 0) == load_word(b, 0);
  for (std::size_t at = 0; at + 8 < size; at += 8) {
    if (word_at(a, at) != word_at(b, at)) return false;
  }
  return word_at(a, size - 8) == word_at(b, size - 8);
}

// The hash of `label` under node type `type`, given its first word `head`
// (load_word(label, 0)). Past the first word, whole words two at a time,
// each pair folded into the hash by one multiply; the last one or two
// words end with the label, overlapping the ones before when the length is
// no multiple of 8, so no word is read in parts. The type and length,
// folded in with the first word, keep labels of different lengths apart.
inline std::uint64_t label_hash(std::uint32_t type, std::string_view label, std::uint64_t head) {
  const std::size_t size = label.size();
  std::uint64_t h = fold_product(head ^ kFactorA, (std::uint64_t{type} << 32 ^ size) ^ kFactorB);
  if (size <= 8) return h;
  std::size_t at = 8;
  for (; at + 16 < size; at += 16) {
    h = fold_product(word_at(label, at) ^ kFactorA, word_at(label, at + 8) ^ h);
  }
  const std::uint64_t last = word_at(label, size - 8);
  if (size - at > 8) return fold_product(word_at(label, at) ^ kFactorA, last ^ h);
  return fold_product(last ^ kFactorA, h ^ kFactorB);
}

}  // namespace nivorel::engine::evidence::detail
