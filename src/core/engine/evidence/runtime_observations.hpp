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
// A recording call appends its observation to a short log (its kind, text
// numbers, and labels after their lengths); every kChunk observations the
// call that fills the log numbers it all, looking the chunk's labels up
// together so that their cache misses overlap, and empties it. The
// labels' table then touches memory only once per kChunk calls, and no
// call does more than one chunk's work and a bounded share of the
// table's growth: a long recording never stalls. What is numbered is all
// the store keeps, so it holds no more after a run than while recording.
//
// Nobody reads the observations back as syntax: the store holds exactly the
// observations the recording methods make (edges with a mode, attribute
// values without a precision), in recording order, which numbering keeps.
// The order of the records and the texts they name are all a build reads,
// so a build from the store equals a build from the same observations
// listed one by one.
//
// Recording keeps all of an observation or none of it: every allocation an
// addition needs is made before anything changes, so a failed one (memory)
// leaves the store as it was. Numbering goes a chunk at a time, each all or
// nothing.
//
// Threads: recording, settle() and clear() need the store alone; builds
// read it, settled, and never change it, so any number may read it at
// once. The owner settles the store (numbers the last, partial chunk)
// before it lends it to builds.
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
  // Observations numbered together.
  static constexpr std::size_t kChunk = 512;

  RuntimeObservations() = default;
  // `chunk` (1 to kChunk) other than kChunk: tests, to number often.
  explicit RuntimeObservations(std::size_t chunk) : chunk_(chunk) {}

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

  void add_edge(std::string_view src_type, std::string_view src_label, std::string_view edge_type,
                std::string_view dst_type, std::string_view dst_label, ast::EvidenceMode mode);
  void add_attribute(std::string_view node_type, std::string_view label, std::string_view attr,
                     double value);

  // The same, for a caller that numbered the texts already.
  //
  // The number of a text, adding it when new (an unused text costs only
  // its entry). Numbers stay valid for the store's life, clear() included.
  std::uint32_t text_number(std::string_view text);
  // An observation with its texts numbered. Passed by reference and read
  // field by field: a recording call fills it a field at a time, and a
  // copy read back in wider words would wait for those stores.
  struct Numbered {
    std::uint32_t type = 0;      // the source's or the attribute node's type
    std::uint32_t text = 0;      // the edge type or attribute name
    std::uint32_t dst_type = 0;  // edges
    std::string_view label, dst_label;
    double value = 0;            // attributes
  };
  void add_edge(const Numbered& o, ast::EvidenceMode mode);
  void add_attribute(const Numbered& o);

  // Drops every observation, keeping the storage for the next recording.
  void clear() noexcept;

  // Recorded observations, numbered or not.
  std::size_t size() const { return records_.size() + logged_; }

  // Numbers what the log holds (less than a chunk): a build reads only a
  // settled store.
  void settle();
  bool settled() const { return logged_ == 0; }
  // The numbered observations, oldest first: all of them once settled.
  std::span<const Record> records() const { return {records_.data(), records_.size()}; }

  // The nodes: (node type's text number, label) pairs by number.
  const LabelTable& nodes() const { return nodes_; }
  std::size_t node_count() const { return nodes_.size(); }
  std::string_view node_type(std::uint32_t node) const { return text(nodes_.type_of(node)); }
  std::string_view node_label(std::uint32_t node) const { return nodes_.label_of(node); }
  std::string_view text(std::uint32_t number) const { return texts_[number]; }
  std::size_t text_count() const { return texts_.size(); }

 private:
  // Appends one observation, of kind `code` (a mode or
  // Record::kAttributeCode), to the log, numbering the log when full.
  void log(std::uint32_t code, const Numbered& o);
  // Numbers the log: all or nothing.
  void number_log();

  // The logged observations, not yet numbered.
  FlatArray<char> log_;
  std::size_t logged_ = 0;
  std::size_t chunk_ = kChunk;

  FlatArray<Record> records_;
  FlatArray<LabelTable::Key> keys_;  // the keys of a chunk, kept for the next one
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
