// `clone()`: a copy asked for by name, for value types whose copies a call
// site makes on purpose (a tree handed to a pass that consumes its own copy)
// and should say so. The copy is the type's own copy constructor: a deep copy
// for the intermediate form's trees, one that shares the base for a graph.
//
//   struct RuleIR : util::Clonable<RuleIR> { ... };
#pragma once

namespace nivorel::util {

template <class Self>
struct Clonable {
  [[nodiscard]] Self clone() const { return static_cast<const Self&>(*this); }

  // The base holds no data; equality is decided by the members of Self.
  bool operator==(const Clonable&) const = default;
};

}  // namespace nivorel::util
