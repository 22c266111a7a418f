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
// mention, and each observation becomes a 16-byte record of those numbers
// with its mode or value. Numbering a long log in one go overlaps the
// table lookups (kChunk at a time), and a build then numbers the store's
// nodes once each instead of once per mention (node_steps.cpp). A log that
// grows past kSettleBytes is settled by the recording call that finds it
// so, which bounds what long labels can hold.
//
// Nobody reads the observations back as syntax: the store holds exactly the
// observations the recording methods make (edges with a mode, attribute
// values without a precision), in recording order, which settling keeps.
// The order of the records and the texts they name are all a build reads,
// so a build from the store equals a build from the same observations
// listed one by one.
//
// Recording keeps all of an observation or none of it: every allocation an
// addition needs is made before anything changes, so a failed one (memory)
// leaves the store as it was. Settling goes a chunk at a time, each all or
// nothing, so a failed or stopped settle leaves the observations as they
// were, part of them numbered.
//
// Threads: recording and clear() need the store alone. Any number of
// builds may read it at once; settle() serializes them on a mutex, and
// once it returns true the numbered state does not change until the next
// recording.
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
#include "core/engine/evidence/node_table.hpp"
#include "core/engine/run_limits/run_limits.hpp"
#include "frontend/ast/evidence.hpp"

namespace nivorel::engine::evidence {

class RuntimeObservations {
 public:
  // Chunk: observations numbered together. SettleBytes: the log's size
  // that a recording settles.
  static constexpr std::size_t kChunk = 512;
  static constexpr std::size_t kSettleBytes = std::size_t{64} << 20;

  RuntimeObservations() = default;
  // `settle_bytes` other than kSettleBytes: tests, to settle often.
  explicit RuntimeObservations(std::size_t settle_bytes) : settle_bytes_(settle_bytes) {}

  // One observation: an edge (source, edge type, destination, mode) or an
  // attribute value (node, attribute name, value).
  struct Record {
    std::uint32_t node;     // the source, or the attribute's node
    std::uint32_t tag;      // text number << 3 | kind code
    std::uint64_t payload;  // the destination's number, or the value's bits

    static constexpr std::uint32_t kAttributeCode = 7;  // edges use their mode's value
    bool is_edge() const { return (tag & 7u) != kAttributeCode; }
    ast::EvidenceMode mode() const { return static_cast<ast::EvidenceMode>(tag & 7u); }
    // The edge type or attribute name.
    std::uint32_t text() const { return tag >> 3; }
    std::uint32_t dst() const { return static_cast<std::uint32_t>(payload); }
    double value() const {
      double v;
      std::memcpy(&v, &payload, sizeof v);
      return v;
    }
  };

  void add_edge(std::string_view src_type, std::string_view src_label, std::string_view edge_type,
                std::string_view dst_type, std::string_view dst_label, ast::EvidenceMode mode);
  void add_attribute(std::string_view node_type, std::string_view label, std::string_view attr,
                     double value);

  // The same, for a caller that numbered the texts already.
  //
  // The number of a text, adding it when new (an unused text costs only
  // its entry). `slot` is the argument position (0 a node type, 1 an edge
  // type, 2 a destination type, 3 an attribute): each remembers its last
  // text, as a recording mostly repeats the same ones. Numbers stay valid
  // for the store's life, clear() included.
  std::uint32_t text_number(std::string_view text, unsigned slot);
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

  std::size_t node_count() const { return nodes_.size(); }
  std::string_view node_type(std::uint32_t node) const { return text(nodes_[node].type); }
  // The number of the node's type text (see text()).
  std::uint32_t node_type_text(std::uint32_t node) const { return nodes_[node].type; }
  std::string_view node_label(std::uint32_t node) const {
    const Node& n = nodes_[node];
    if (n.length <= kInline) return std::string_view(n.bytes, n.length);
    std::uint64_t offset = 0;
    std::memcpy(&offset, n.bytes, sizeof offset);
    return std::string_view(labels_).substr(offset, n.length);
  }
  std::string_view text(std::uint32_t number) const { return texts_[number]; }

 private:
  // Labels up to 16 bytes (most ids) are kept in their node, so that a
  // lookup that finds its node reads no other memory.
  static constexpr std::uint32_t kInline = 16;
  struct Node {
    char bytes[kInline];  // the label, zero-padded, or its offset in labels_ when longer
    std::uint32_t length;
    std::uint32_t type;  // text number
  };
  // A (type, label) pair looked up before anything is stored: the label's
  // first 16 bytes, zero-padded, its hash, and its word in the table.
  struct Key {
    std::uint32_t type;
    std::uint64_t head[2];
    std::uint64_t hash;
    std::uint64_t word;
    std::string_view label;
  };

  static void key(std::uint32_t type, std::string_view label, Key& out);
  bool same(const Node& n, const Key& key) const;
  // Appends one observation, of kind `code` (a mode or
  // Record::kAttributeCode), to the log, settling first when the log is
  // full.
  void log(std::uint32_t code, const Numbered& o);
  // Numbers the log a chunk at a time while stop(chunk) says go on; false
  // when it said stop. Callers hold settle_mutex_ or the store alone.
  template <class Stop>
  bool settle_log(Stop&& stop) const;
  // Numbers the next chunk of the log: all or nothing.
  void settle_chunk() const;
  // The number of the key's node, adding it when new; cannot fail once
  // room is reserved.
  std::uint32_t node_number(const Key& key) const;

  // The logged observations, not yet numbered: log_[log_read_, size).
  mutable FlatArray<char> log_;
  mutable std::size_t log_read_ = 0;
  mutable std::size_t logged_ = 0;
  std::size_t count_ = 0;  // records_.size() + logged_, changed by recording only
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
  mutable FlatArray<Key> keys_;  // the keys of a chunk, kept for the next one
  mutable FlatArray<Node> nodes_;
  mutable std::string labels_;  // labels longer than kInline bytes
  mutable NodeTable node_table_;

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
  std::uint32_t last_text_[4] = {kNoText, kNoText, kNoText, kNoText};
  static constexpr std::uint32_t kNoText = 0xffffffffu;
};

}  // namespace nivorel::engine::evidence
