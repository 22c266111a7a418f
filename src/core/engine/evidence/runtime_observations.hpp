// Observations a caller records at run time (Python's `Evidence`), stored
// compactly for a build to read in place.
//
// A recording names few distinct texts (node types, edge types, attribute
// names) over and over, and each node label a few times. So every text is
// kept once and numbered, every (node type, label) pair is kept once and
// numbered by first mention, and each observation is a 16-byte record of
// those numbers with its mode or value. A build numbers the store's nodes
// once each instead of once per mention (node_steps.cpp).
//
// Looking a label up in a table of some hundred thousand nodes misses the
// cache, and one recording call at a time could only wait for each miss.
// So the latest observations (up to kBatch) wait with their labels in a
// small buffer and are numbered together, their lookups overlapped, when
// the buffer is full. A build reads the numbered records, then the waiting
// ones, which are the most recent: recording order is kept.
//
// Nobody reads the observations back as syntax: the store holds exactly the
// observations the recording methods make (edges with a mode, attribute
// values without a precision), in recording order. The order of the records
// and the texts they name are all a build reads, so a build from the store
// equals a build from the same observations listed one by one.
//
// Recording keeps all of an observation or none of it: every allocation an
// addition needs is made before anything changes, so a failed one (memory)
// leaves the store as it was.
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
#include "core/engine/evidence/probe_table.hpp"
#include "frontend/ast/evidence.hpp"

namespace nivorel::engine::evidence {

class RuntimeObservations {
 public:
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
  // Drops every observation, keeping the storage for the next recording.
  void clear() noexcept;

  std::size_t size() const { return records_.size() + pending_.size(); }
  // The numbered observations, oldest first; then the waiting ones.
  std::span<const Record> records() const { return {records_.data(), records_.size()}; }

  // An observation waiting to be numbered: a Record with texts for nodes.
  struct Pending {
    std::uint32_t type;      // the source's or attribute node's type (text number)
    std::uint32_t tag;       // as Record::tag
    std::uint32_t dst_type;  // the destination's type (edges)
    std::uint32_t label;     // the source's label, then the destination's, in pending_labels_
    std::uint32_t length;    // the first label's length
    std::uint32_t dst_length;
    std::uint64_t payload;   // the value's bits (attributes)
    Record record(std::uint32_t node, std::uint32_t dst) const {
      return Record{node, tag, (tag & 7u) == Record::kAttributeCode ? payload : dst};
    }
  };
  std::span<const Pending> pending() const { return {pending_.data(), pending_.size()}; }
  std::string_view pending_label(const Pending& p, unsigned which) const {
    return std::string_view(pending_labels_.data() + (which == 0 ? p.label : p.label + p.length),
                            which == 0 ? p.length : p.dst_length);
  }
  static constexpr std::size_t kBatch = 512;

  std::size_t node_count() const { return nodes_.size(); }
  std::string_view node_type(std::uint32_t node) const { return text(nodes_[node].type); }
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
  // first 16 bytes, zero-padded, and its hash.
  struct Key {
    std::uint32_t type;
    std::uint64_t head[2];
    std::uint64_t hash;
    std::string_view label;
  };

  // The number of a text, adding it when new. `slot` is the argument
  // position (0 a node type, 1 an edge type, 2 a destination type, 3 an
  // attribute): each remembers its last text, as a recording mostly
  // repeats the same ones.
  std::uint32_t text_number(std::string_view text, unsigned slot);
  Key key(std::uint32_t type, std::string_view label) const;
  bool same(const Node& n, const Key& key) const;
  // Adds an observation to the waiting ones, numbering those first when
  // there are kBatch of them.
  void add_pending(const Pending& p, std::string_view src_label, std::string_view dst_label);
  // Numbers every waiting observation and moves it to the records; all or
  // nothing.
  void number_pending();
  // The number of the key's node, adding it when new; cannot fail once
  // room is reserved.
  std::uint32_t node_number(const Key& key);

  FlatArray<Record> records_;
  FlatArray<Pending> pending_;
  FlatArray<char> pending_labels_;
  FlatArray<Key> keys_;  // the keys of a batch, kept for the next one
  FlatArray<Node> nodes_;
  std::string labels_;  // labels longer than kInline bytes
  ProbeTable node_table_;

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
