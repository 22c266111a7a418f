#include "core/engine/evidence/runtime_observations.hpp"

#include <algorithm>
#include <new>

#include "core/engine/evidence/label_hash.hpp"

namespace nivorel::engine::evidence {

namespace {

// The log's numbers (text numbers, label lengths) in 7-bit groups, low
// first, the top bit set on all but the last: one byte for the small
// numbers a recording mostly holds.
constexpr std::size_t kMaxNumberBytes = 10;

char* put_number(char* at, std::uint64_t n) {
  while (n >= 0x80) {
    *at++ = static_cast<char>(n | 0x80);
    n >>= 7;
  }
  *at++ = static_cast<char>(n);
  return at;
}

std::uint64_t get_number(const char*& at) {
  std::uint64_t n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    n |= std::uint64_t{byte & 0x7fu} << shift;
    if (byte < 0x80) return n;
  }
}

// Appends a label and its length at `at`, which has room for it and
// kShortText bytes more: short labels are moved in words, read within
// their bounds, without a library call.
char* put_label(char* at, std::string_view label) {
  static_assert(detail::kShortText == 16, "two words");
  at = put_number(at, label.size());
  if (label.size() <= detail::kShortText) {
    const std::uint64_t first = detail::load_word(label, 0);
    std::memcpy(at, &first, 8);
    if (label.size() > 8) {
      const std::uint64_t second = detail::load_word(label, 8);
      std::memcpy(at + 8, &second, 8);
    }
  } else {
    std::memcpy(at, label.data(), label.size());
  }
  return at + label.size();
}

std::string_view get_label(const char*& at) {
  const std::size_t length = get_number(at);
  const std::string_view label(at, length);
  at += length;
  return label;
}

}  // namespace

std::uint32_t RuntimeObservations::text_number(std::string_view text) {
  if (const auto it = text_map_.find(text); it != text_map_.end()) return it->second;
  if (texts_.size() >= Record::kMaxTexts) throw std::bad_alloc();
  if (texts_.size() == texts_.capacity()) texts_.reserve(std::max<std::size_t>(8, 2 * texts_.size()));
  const auto number = static_cast<std::uint32_t>(texts_.size());
  const auto added = text_map_.emplace(std::string(text), number).first;
  texts_.push_back(added->first);  // within the capacity reserved above
  return number;
}

// An entry of the log: the kind code (a mode, or Record::kAttributeCode),
// the node type's, text's and (edges) destination type's numbers, the
// label (edges: then the destination's), each after its length, and
// (attributes) the value's 8 bytes.
void RuntimeObservations::log(std::uint32_t code, const Numbered& o) {
  if (!draining_ && log_.size() - log_read_ >= settle_bytes_) draining_ = true;
  if (draining_) {
    // One chunk per call: a failure there (memory) leaves the store as it
    // was, without this observation.
    const std::lock_guard<std::mutex> lock(settle_mutex_.mutex);
    settle_chunk();
    if (logged_ == 0) {
      // Handed back: kept, the room would hold as much again beyond the
      // numbered form.
      log_numbered(false);
      draining_ = false;
    } else if (log_read_ - log_released_ >= kReleaseBytes) {
      log_.release_front(log_read_);
      log_released_ = log_read_;
    }
  }
  const bool edge = code != Record::kAttributeCode;
  // Read by reference, field by field (see Numbered); an attribute's
  // dst_label is left empty.
  const std::string_view& label = o.label;
  const std::string_view& dst_label = o.dst_label;
  // Records keep a label's length in 32 bits.
  if (label.size() >= LabelTable::kNone || dst_label.size() >= LabelTable::kNone) throw std::bad_alloc();
  log_.reserve_more(1 + 5 * kMaxNumberBytes + label.size() + dst_label.size() + 8 +
                    detail::kShortText);
  char* at = log_.end();
  *at++ = static_cast<char>(code);
  at = put_number(at, o.type);
  at = put_number(at, o.text);
  if (edge) at = put_number(at, o.dst_type);
  at = put_label(at, label);
  if (edge) {
    at = put_label(at, dst_label);
  } else {
    std::memcpy(at, &o.value, sizeof o.value);
    at += sizeof o.value;
  }
  log_.resize_within(static_cast<std::size_t>(at - log_.data()));
  ++logged_;
  ++count_;
}

void RuntimeObservations::settle_chunk() const {
  // Room first, for a whole chunk of edges: a failure leaves the store as
  // it was. The chunk's records are written past the end of records_ and
  // its keys (source, then destination) to keys_, each field where it
  // stays (see LabelTable::key).
  records_.reserve_more(kChunk);
  keys_.reserve(2 * kChunk);
  Record* const entries = records_.end();
  LabelTable::Key* const keys = keys_.data();
  const char* at = log_.data() + log_read_;
  const char* const end = log_.data() + log_.size();
  std::size_t count = 0, n = 0, label_bytes = 0;
  for (; count < kChunk && at != end; ++count) {
    const auto code = static_cast<unsigned char>(*at++);
    const auto type = static_cast<std::uint32_t>(get_number(at));
    const auto text = static_cast<std::uint32_t>(get_number(at));
    Record& e = entries[count];
    e.tag = text << Record::kCodeBits | code;
    if (code != Record::kAttributeCode) {
      const auto dst_type = static_cast<std::uint32_t>(get_number(at));
      const std::string_view src = get_label(at);
      const std::string_view dst = get_label(at);
      LabelTable::key(type, src, keys[n++]);
      LabelTable::key(dst_type, dst, keys[n++]);
      label_bytes += src.size() + dst.size();
    } else {
      const std::string_view label = get_label(at);
      LabelTable::key(type, label, keys[n++]);
      label_bytes += label.size();
      std::memcpy(&e.payload, at, sizeof e.payload);
      at += sizeof e.payload;
    }
  }
  if (nodes_.size() + n >= LabelTable::kNone) throw std::bad_alloc();
  nodes_.reserve_more(n, label_bytes);

  std::uint32_t numbers[2 * kChunk];
  nodes_.number_all(std::span<const LabelTable::Key>(keys, n), numbers);
  std::size_t r = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Record& e = entries[i];
    e.node = numbers[r++];
    if (e.is_edge()) e.payload = numbers[r++];
  }
  records_.resize_within(records_.size() + count);
  log_read_ = static_cast<std::size_t>(at - log_.data());
  logged_ -= count;
}

void RuntimeObservations::log_numbered(bool keep) const {
  if (keep) {
    log_.clear();
  } else {
    log_ = FlatArray<char>();
  }
  log_read_ = 0;
  log_released_ = 0;
}

bool RuntimeObservations::settle(run_limits::Poller& poll) const {
  for (;;) {
    {
      const std::lock_guard<std::mutex> lock(settle_mutex_.mutex);
      if (logged_ == 0) {
        // A settled log is most likely a finished recording: its room goes
        // back to the system.
        if (log_.capacity() > 0) log_numbered(false);
        return true;
      }
      settle_chunk();
    }
    // Asked with the mutex released: the check may run a build from this
    // store on this thread (a signal handler), which settles the rest.
    if (poll.stop_requested(kChunk)) return false;
  }
}

void RuntimeObservations::add_edge(std::string_view src_type, std::string_view src_label,
                                   std::string_view edge_type, std::string_view dst_type,
                                   std::string_view dst_label, ast::EvidenceMode mode) {
  // A text added for an observation that then fails to fit stays unused:
  // only records and the nodes they name reach a build.
  Numbered o;
  o.type = text_number(src_type);
  o.text = text_number(edge_type);
  o.dst_type = text_number(dst_type);
  o.label = src_label;
  o.dst_label = dst_label;
  add_edge(o, mode);
}

void RuntimeObservations::add_attribute(std::string_view node_type, std::string_view label,
                                        std::string_view attr, double value) {
  Numbered o;
  o.type = text_number(node_type);
  o.text = text_number(attr);
  o.label = label;
  o.value = value;
  add_attribute(o);
}

void RuntimeObservations::add_edge(const Numbered& o, ast::EvidenceMode mode) {
  log(static_cast<std::uint32_t>(mode), o);
}

void RuntimeObservations::add_attribute(const Numbered& o) { log(Record::kAttributeCode, o); }

void RuntimeObservations::clear() noexcept {
  log_.clear();
  log_read_ = 0;
  log_released_ = 0;
  logged_ = 0;
  count_ = 0;
  draining_ = false;
  records_.clear();
  nodes_.clear();
}

}  // namespace nivorel::engine::evidence
