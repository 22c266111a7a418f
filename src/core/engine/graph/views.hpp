// How a graph shows its records to readers: NodeView (a stored node or a
// pending insertion), EdgeView (an edge record with its type text) and
// EdgeMut (write access to one stored edge of an unshared base). Views borrow
// from the base they point into and are valid until the graph changes; their
// members read the base's packed records (base.cpp), and
// NodeView::for_each_attr is defined with the base (base.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/engine/graph/ids.hpp"
#include "core/engine/graph/posteriors.hpp"
#include "core/engine/graph/records.hpp"

namespace nivorel::engine::graph {

class BeliefGraph;
class BeliefGraphInner;

// A node as a graph shows it: either a base node or the record of a pending
// insertion. Borrowed: valid until the graph changes.
class NodeView {
 public:
  NodeView(const BeliefGraphInner& base, std::uint32_t pos) : base_(&base), pos_(pos) {}
  explicit NodeView(const NodeData& pending) : pending_(&pending) {}

  NodeId id() const;
  std::string_view label() const;
  const SharedStr& label_shared() const;
  std::optional<GaussianPosterior> attr(std::string_view name) const;
  bool has_attr(std::string_view name) const { return attr(name).has_value(); }
  std::size_t attr_count() const;
  // f(std::string_view name, const GaussianPosterior&) for every attribute.
  template <class F>
  void for_each_attr(F&& f) const;
  // A record holding the same content (texts shared).
  NodeData to_data() const;
  bool is_pending() const { return pending_ != nullptr; }

 private:
  friend class BeliefGraphInner;
  friend class BeliefGraph;
  const NodeData* pending_ = nullptr;
  const BeliefGraphInner* base_ = nullptr;
  std::uint32_t pos_ = 0;
};

// An edge as a graph shows it (record as stored or inserted, without
// pending posterior changes). The type text is borrowed.
struct EdgeView {
  EdgeId id;
  NodeId src;
  NodeId dst;
  EdgePosterior posterior;
  const SharedStr* type = nullptr;

  std::string_view edge_type() const { return **type; }
  EdgeData to_data() const { return EdgeData{posterior, *type, id, src, dst}; }
};

// Write access to one stored edge of an unshared base.
class EdgeMut {
 public:
  EdgeMut(BeliefGraphInner& base, std::uint32_t pos) : base_(&base), pos_(pos) {}
  EdgeId id() const;
  NodeId src() const;
  NodeId dst() const;
  std::string_view edge_type() const;
  EdgePosterior posterior() const;
  void set_posterior(const EdgePosterior& posterior);

 private:
  BeliefGraphInner* base_;
  std::uint32_t pos_;
};

}  // namespace nivorel::engine::graph
