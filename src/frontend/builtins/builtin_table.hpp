// The built-in functions of the language, as data: one row per function and
// kind of expression it may stand in, with the shape each argument takes and
// the compile-time message for each shape failure.
//
// The rows are read by the compile-time call checks (validate), by the
// constant folder (which must leave arguments that are read as written
// untouched), and by the evaluators, which dispatch on BuiltinId. Adding or
// correcting a built-in is a change of its row here plus, for a new id, its
// evaluation case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "util/message.hpp"

namespace nivorel::builtins {

enum class BuiltinId : std::uint8_t {
  // Moments and derived values of a node attribute.
  E,
  Variance,
  Stddev,
  EffectiveN,
  Quantile,
  CiLo,
  CiHi,
  Cov,
  Corr,
  // Probabilities of edges and comparisons.
  Prob,
  ProbCorrelated,
  Credible,
  // Structure.
  Weight,
  Degree,
  Winner,
  Entropy,
  // Node aggregations of metric expressions.
  CountNodes,
  SumNodes,
  FoldNodes,
  AvgDegree,
};

// The kinds of expression a built-in may appear in.
enum class Context : std::uint8_t {
  Rule,        // rule where clauses and action values
  Prune,       // prune_edges predicates
  MetricFlow,  // a flow's metric expression (and a fold's init)
  MetricNode,  // per-node parts of an aggregation (where, contrib, order_by, step)
};
using ContextSet = std::uint8_t;
constexpr ContextSet bit(Context c) { return static_cast<ContextSet>(1u << static_cast<unsigned>(c)); }

// The shape an argument must have. All shapes but Expression are read as
// written: the evaluator looks at the tree, it does not evaluate it.
enum class Shape : std::uint8_t {
  Expression,     // evaluated in the call's context, at the level of the parameter
  NodeField,      // NodeVar.attr in rules; node.attr in metrics
  NodeVar,        // a node variable in rules; the variable `node` in metrics
  EdgeVar,        // an edge variable in rules; the variable `edge` in prune predicates
  Identifier,     // a bare name used for its text (an edge type, a node label)
  NumberLiteral,  // a number literal
  Comparison,     // a comparison `a < b` (<, <=, >, >=) with node fields or numbers as sides
  EdgeOrComparison,  // an edge variable, or a comparison as above
};

// Whether an argument of this shape is read as written (never evaluated).
constexpr bool read_as_written(Shape s) { return s != Shape::Expression; }

// Where an Expression parameter is evaluated.
enum class Level : std::uint8_t {
  Same,           // the call's own level
  Node,           // once per node (aggregation parts)
  NodeWithValue,  // once per node, with the fold accumulator `value`
  Flow,           // at the flow level (a fold's init)
};

// Shape failure messages of a parameter. Which ones apply depends on the
// shape:
//   NodeField:        not_form = not a field access; not_bound = a field whose
//                     target is not the node variable
//   NodeVar, EdgeVar, Identifier, NumberLiteral: not_form
//   Comparison:       not_form = not a binary expression; bad_operator = a
//                     binary with another operator
//   EdgeOrComparison: not_bound = a variable that is not an edge variable;
//                     bad_operator = a binary with another operator;
//                     not_form = anything else
struct Param {
  std::string_view name;  // the named form ("" when only positional)
  int position;           // 0-based among the positional arguments; -1: named only
  Shape shape;
  Level level = Level::Same;
  bool required = true;
  // The engine reads this part by position too (it always reads the name).
  bool engine_reads_position = true;
  std::string_view not_form = {};
  std::string_view not_bound = {};
  std::string_view bad_operator = {};
  std::string_view missing = {};  // a required aggregation part that is absent
};

// How a call counts its arguments at compile time.
enum class Arity : std::uint8_t {
  Exactly,  // exactly `count` positional arguments
  AtLeast,  // at least `count` positional arguments
  Parts,    // aggregation: parts found by name first, position second
};

// What the compile-time checks do with named arguments.
enum class NamedArgs : std::uint8_t {
  Refused,   // any named argument fails the count check
  Listed,    // only the named parameters; another name fails with unknown_named
  Ignored,   // neither counted nor examined
  Examined,  // every named value is checked as an expression, after the positional ones
};

struct Builtin {
  BuiltinId id;
  std::string_view name;
  ContextSet contexts;
  Arity arity;
  std::uint8_t count;  // for Exactly / AtLeast
  NamedArgs named;
  // Extra positional arguments (beyond the parameters) are checked as
  // expressions when true, ignored when false.
  bool examine_extra;
  std::string_view count_message;
  // For NamedArgs::Listed: the message naming the unexpected argument.
  const util::Message<1>* unknown_named;
  std::span<const Param> params;
  // The engine refuses a call of this row whose first argument is named
  // before it looks at anything else (only the first argument is examined).
  bool refuses_named_first = false;
  // The function's name in the engine's messages about its arguments
  // ("E[]", "variance()"); empty where messages spell the name themselves.
  std::string_view display = {};

  bool allowed_in(Context c) const { return (contexts & bit(c)) != 0; }
  // The parameter at a positional index, or nullptr.
  const Param* positional(std::size_t index) const;
  // The parameter with this name (named form), or nullptr.
  const Param* named_param(std::string_view param_name) const;
};

// The row of `name` for context `c`, or nullptr when `name` is no built-in
// there. Names are exact and case-sensitive.
const Builtin* lookup(std::string_view name, Context c);

// Every row, in table order.
std::span<const Builtin> all_builtins();

// The first row of `id` in table order (every id has one).
const Builtin& row_of(BuiltinId id);

// The function's name as it appears in messages ("E" reads "E").
std::string_view name_of(BuiltinId id);

}  // namespace nivorel::builtins
