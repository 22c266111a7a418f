// Observations a caller records at run time (Python's `Evidence`), stored
// compactly for a build to read in place.
//
// A recording call only appends: the texts it names (node types, edge
// types, attribute names) are numbered, as a recording repeats few of
// them, and the observation goes to the end of a log as a few bytes: its
// kind, its text numbers, its labels with their lengths, its value. A
// call thus touches no table of labels, whose lookups miss the cache and
// push out the caller's own data between calls; recording costs little
// more than keeping the row, and holds about its bytes.
//
// Before a build reads the store, settle() numbers what the log holds:
// every (node type, label) pair is kept once and numbered by first
// mention (label_table.hpp), and each observation becomes a 16-byte
// record of those numbers with its mode or value. Numbering a long log in
// one go overlaps the table lookups (kChunk at a time), and a build then
// numbers the store's nodes once each instead of once per mention
// (node_steps.cpp).
//
// A log that grows past kSettleBytes is numbered while recording goes on,
// one chunk per recording call until it is empty, so that long labels
// never hold more than that beyond the numbered form, and no call does
// more than one chunk's work and a bounded share of the table's growth.
// The drained front of the log goes back to the system as it is numbered
// (kReleaseBytes at a time), so that the memory held shrinks while the
// numbered form grows, and no call hands back the whole log at once.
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
// leaves the store as it was. Numbering goes a chunk at a time, each all
// or nothing, so a failed or stopped settle leaves the observations as
// they were, part of them numbered.
//
// Threads: recording and clear() need the store alone. Any number of
// builds may read it at once. settle() numbers a chunk at a time under a
// mutex and asks its stop check between chunks with the mutex released:
// the check may run Python code (a signal handler) that builds from the
// same store, and that build then settles the rest itself instead of
// waiting for a lock its own thread holds. Once settle() returns true the
// numbered state does not change until the next recording.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/engine/evidence/flat_array.hpp"
#include "core/engine/evidence/label_table.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "frontend/ast/evidence.hpp"

namespace nivorel::engine::evidence {

class RuntimeObservations {
 public:
  // Chunk: observations numbered together. SettleBytes: the size of the
  // log past which recording numbers it.
  static constexpr std::size_t kChunk = 512;
  static constexpr std::size_t kSettleBytes = std::size_t{64} << 20;
  // ReleaseBytes: the drained front of the log handed back at a time.
  static constexpr std::size_t kReleaseBytes = std::size_t{256} << 10;

  RuntimeObservations() = default;
  // `settle_bytes` other than kSettleBytes: tests, to number often.
  explicit RuntimeObservations(std::size_t settle_bytes) : settle_bytes_(settle_bytes) {}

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

  // Recorded observations, numbered or not; a build may ask while another
  // settles.
  std::size_t size() const { return count_; }

  // Numbers every logged observation (see above); false when `poll` asked
  // to stop first. A build reads the records and nodes only after a settle
  // that returned true.
  [[nodiscard]] bool settle(run_limits::Poller& poll) const;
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
  // Record::kAttributeCode), to the log, numbering a chunk of it first
  // while the log is being drained.
  void log(std::uint32_t code, const Numbered& o);
  // Numbers the next chunk of the log: all or nothing. Callers hold
  // settle_mutex_ or the store alone.
  void settle_chunk() const;
  // Once the log is all numbered: empties it, keeping its room when
  // `keep`, handing it back otherwise.
  void log_numbered(bool keep) const;

  // The logged observations, not yet numbered: log_[log_read_, size).
  mutable FlatArray<char> log_;
  mutable std::size_t log_read_ = 0;
  // The front of the log handed back while draining: log_[0, log_released_).
  mutable std::size_t log_released_ = 0;
  mutable std::size_t logged_ = 0;
  std::size_t count_ = 0;  // records_.size() + logged_, changed by recording only
  // Set when the log passed settle_bytes_: recording numbers a chunk per
  // call until the log is empty.
  bool draining_ = false;
  // The store moves only while nobody uses it (into its Python object):
  // the moved-to store starts with a mutex of its own.
  struct SettleMutex {
    std::mutex mutex;
    SettleMutex() = default;
    SettleMutex(SettleMutex&&) noexcept {}
    SettleMutex& operator=(SettleMutex&&) noexcept { return *this; }
  };
  mutable SettleMutex settle_mutex_;
  std::size_t settle_bytes_ = kSettleBytes;

  // The numbered state: settling fills it in a build that holds the store
  // shared, hence mutable (see settle()).
  mutable FlatArray<Record> records_;
  mutable FlatArray<LabelTable::Key> keys_;  // the keys of a chunk, kept for the next one
  mutable LabelTable nodes_;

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
