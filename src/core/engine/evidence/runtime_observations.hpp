// Observations a caller records at run time (Python's `Evidence`), stored
// compactly for a build to read in place.
//
// The store keeps every (node type, label) pair once, numbered by first
// mention (label_table.hpp), and each observation as a 16-byte record of
// those numbers with its text number and its mode or value; the texts it
// names (node types, edge types, attribute names) are few, and numbered
// too. A build then numbers the store's nodes once each instead of once
// per mention (node_steps.cpp).
//
// Observations come in batches of up to kChunk, whose labels are looked up
// together so that their cache misses overlap (a recording caller gathers
// its calls into such batches, python/evidence.hpp). A batch does at most
// one batch's work and a bounded share of the table's growth, so adding
// one never stalls, however large the store. What is numbered is all the
// store keeps: it holds as much after a run as before.
//
// Nobody reads the observations back as syntax: the store holds exactly the
// observations the recording methods make (edges with a mode, attribute
// values without a precision), in recording order. The order of the
// records and the texts they name are all a build reads, so a build from
// the store equals a build from the same observations listed one by one.
//
// A batch is added all or nothing: every allocation it needs is made
// before anything changes, so a failed one (memory) leaves the store as it
// was.
//
// Threads: adding and clear() need the store alone; builds only read it,
// so any number may read it at once.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/engine/evidence/flat_array.hpp"
#include "core/engine/evidence/label_table.hpp"
#include "frontend/ast/evidence.hpp"

namespace nivorel::engine::evidence {

class RuntimeObservations {
 public:
  // The most observations added together.
  static constexpr std::size_t kChunk = 512;

  // One observation: an edge (source, edge type, destination, mode) or an
  // attribute value (node, attribute name, value).
  struct Record {
    std::uint32_t node;     // the source, or the attribute's node
    std::uint32_t tag;      // text number << kCodeBits | kind code
    std::uint64_t payload;  // the destination's number, or the value's bits

    // The kind code: an edge's mode's value, or kAttributeCode.
    static constexpr unsigned kCodeBits = 3;
    static constexpr std::uint32_t kCodeMask = (1u << kCodeBits) - 1;
    static constexpr std::uint32_t kAttributeCode = kCodeMask;
    static constexpr std::uint32_t kMaxTexts = std::uint32_t{1} << (32 - kCodeBits);
    bool is_edge() const { return (tag & kCodeMask) != kAttributeCode; }
    ast::EvidenceMode mode() const { return static_cast<ast::EvidenceMode>(tag & kCodeMask); }
    // The edge type or attribute name.
    std::uint32_t text() const { return tag >> kCodeBits; }
    std::uint32_t dst() const { return static_cast<std::uint32_t>(payload); }
    double value() const {
      double v;
      std::memcpy(&v, &payload, sizeof v);
      return v;
    }
  };
  static_assert(static_cast<std::uint32_t>(ast::EvidenceMode::Present) < Record::kAttributeCode &&
                    static_cast<std::uint32_t>(ast::EvidenceMode::Absent) < Record::kAttributeCode &&
                    static_cast<std::uint32_t>(ast::EvidenceMode::Chosen) < Record::kAttributeCode &&
                    static_cast<std::uint32_t>(ast::EvidenceMode::Unchosen) < Record::kAttributeCode &&
                    static_cast<std::uint32_t>(ast::EvidenceMode::ForcedChoice) < Record::kAttributeCode,
                "every mode has a code of its own below the attribute's");
  static_assert(sizeof(Record) == 16);

  // The number of a text, adding it when new (an unused text costs only
  // its entry). Numbers stay valid for the store's life, clear() included.
  std::uint32_t text_number(std::string_view text);

  // An observation with its texts numbered; its labels need to stay valid
  // only while the call that adds it runs.
  struct Numbered {
    std::uint32_t code = 0;      // an edge's mode (edge_code), or Record::kAttributeCode
    std::uint32_t type = 0;      // the source's or the attribute node's type
    std::uint32_t text = 0;      // the edge type or attribute name
    std::uint32_t dst_type = 0;  // edges
    std::string_view label, dst_label;
    double value = 0;            // attributes
  };
  static constexpr std::uint32_t edge_code(ast::EvidenceMode mode) {
    return static_cast<std::uint32_t>(mode);
  }
  // Adds up to kChunk observations, in order: all or none.
  void add(std::span<const Numbered> batch);

  // One observation at a time, for callers that record few.
  void add_edge(std::string_view src_type, std::string_view src_label, std::string_view edge_type,
                std::string_view dst_type, std::string_view dst_label, ast::EvidenceMode mode);
  void add_attribute(std::string_view node_type, std::string_view label, std::string_view attr,
                     double value);

  // Drops every observation, keeping the storage for the next recording.
  void clear() noexcept;

  std::size_t size() const { return records_.size(); }
  // The observations, oldest first.
  std::span<const Record> records() const { return {records_.data(), records_.size()}; }

  // The nodes: (node type's text number, label) pairs by number.
  const LabelTable& nodes() const { return nodes_; }
  std::size_t node_count() const { return nodes_.size(); }
  std::string_view node_type(std::uint32_t node) const { return text(nodes_.type_of(node)); }
  std::string_view node_label(std::uint32_t node) const { return nodes_.label_of(node); }
  std::string_view text(std::uint32_t number) const { return texts_[number]; }
  std::size_t text_count() const { return texts_.size(); }

 private:
  FlatArray<Record> records_;
  FlatArray<LabelTable::Key> keys_;  // the keys of a batch, kept for the next one
  LabelTable nodes_;

  // Each text once, numbered by first use: the map's keys, which stay in
  // place as it grows, and their places by number.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> text_map_;
  std::vector<std::string_view> texts_;
};

}  // namespace nivorel::engine::evidence
