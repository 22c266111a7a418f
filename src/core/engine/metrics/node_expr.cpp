#include "core/engine/metrics/node_expr.hpp"

#include <algorithm>
#include <utility>

#include "core/engine/expr_utils/normal.hpp"
#include "core/engine/metrics/messages.hpp"
#include "frontend/builtins/builtin_table.hpp"
#include "util/road_counts.hpp"

namespace nivorel::engine::metrics {

using errors::ExecError;
using errors::ExecResult;
using builtins::BuiltinId;
using expr_eval::ResolvedLeaf;
using Builder = expr_eval::ResolvedExpr::Builder;

namespace {

bool is_var(const ast::ExprAst* e, std::string_view name) {
  const auto* v = e->get_if<ast::ExprAst::Var>();
  return v != nullptr && v->name == name;
}

ExecError invalid(const util::Message<0>& m) { return errors::error(errors::Validation, m); }

}  // namespace

// Claims every part of a per-node expression (see node_expr.hpp). A call's
// leaf: code = its BuiltinId; a = the z of its p (quantile, ci) or edge type
// (entropy), by index; b = its attribute's index.
struct NodeExpr::Resolver {
  NodeExpr& out;
  const MetricVariables& variables;
  bool with_value;

  ResolvedLeaf var(std::string_view name, Builder& b) const {
    if (name == "value") {
      if (with_value) return ResolvedLeaf::var(0, 0);
    } else if (name != "node") {
      auto it = variables.find(name);
      if (it != variables.end()) return ResolvedLeaf::constant(it->second);
    }
    return b.fail(expr_eval::unbound_variable(name));
  }
  ResolvedLeaf field(const ast::ExprAst::Field&, Builder& b) const { return b.fail(invalid(msg::kBareFieldAccess)); }
  ResolvedLeaf exists(const ast::ExprAst::Exists&, Builder& b) const {
    return b.fail(expr_eval::exists_not_evaluated_here());
  }

  // The attribute of a `node.attr` argument, or its error: not a field
  // access, then a target other than `node`.
  template <class Fail>
  std::optional<ResolvedLeaf> node_attr(const ast::ExprAst* e, Builder& b, const Fail& not_field,
                                        const Fail& not_node, std::uint32_t& attr) const {
    const auto* f = e->get_if<ast::ExprAst::Field>();
    if (f == nullptr) return b.fail(not_field());
    if (!is_var(f->target.get(), "node")) return b.fail(not_node());
    attr = b.attr(f->field);
    return std::nullopt;
  }
  std::uint32_t add_z(double z) const {
    out.zs_.push_back(z);
    return static_cast<std::uint32_t>(out.zs_.size() - 1);
  }

  ResolvedLeaf call(const ast::ExprAst::Call& call, Builder& b) const {
    const builtins::Builtin* fn = builtins::lookup(call.name, builtins::Context::MetricNode);
    if (fn == nullptr) return b.fail(errors::error(errors::Validation, msg::kUnsupportedNodeFunction, call.name));
    if (fn->id != BuiltinId::E) out.only_expectations_ = false;
    const expr_eval::PositionalArgs pos(call.args);
    std::uint32_t attr = 0;
    switch (fn->id) {
      case BuiltinId::E:
      case BuiltinId::Variance:
      case BuiltinId::Stddev: {
        // One positional node.attr, no named first argument; messages show
        // the row's display name.
        auto shown = [&](const util::Message<1>& m) { return [&m, fn] { return errors::error(errors::Validation, m, fn->display); }; };
        if (expr_eval::first_arg_is_named(call.args)) return b.fail(shown(msg::kAttrNoNamedArgs)());
        if (pos.size() != 1) return b.fail(shown(msg::kAttrOnePositional)());
        if (auto bad = node_attr(pos[0], b, shown(msg::kAttrRequiresField), shown(msg::kAttrRequiresNodeAttr), attr)) return *bad;
        return ResolvedLeaf::call(fn->id, 0, attr);
      }
      case BuiltinId::EffectiveN: {
        if (pos.size() != 1) return b.fail(invalid(msg::kEffectiveNOnePositional));
        auto m = [](const util::Message<0>& msg0) { return [&msg0] { return invalid(msg0); }; };
        if (auto bad = node_attr(pos[0], b, m(msg::kEffectiveNRequiresField), m(msg::kEffectiveNRequiresNodeAttr), attr)) return *bad;
        return ResolvedLeaf::call(fn->id, 0, attr);
      }
      case BuiltinId::Quantile:
      case BuiltinId::CiLo:
      case BuiltinId::CiHi: {
        const bool q = fn->id == BuiltinId::Quantile;
        if (q ? pos.size() < 2 : pos.size() != 2) return b.fail(invalid(q ? msg::kQuantileArity : msg::kCiArity));
        const auto* p = pos[1]->get_if<ast::ExprAst::Number>();
        if (p == nullptr) return b.fail(invalid(q ? msg::kQuantileNumericP : msg::kCiNumericP));
        if (p->value <= 0.0 || p->value >= 1.0) return b.fail(invalid(q ? msg::kQuantilePRange : msg::kCiPRange));
        auto m = [](const util::Message<0>& msg0) { return [&msg0] { return invalid(msg0); }; };
        if (auto bad = node_attr(pos[0], b, m(q ? msg::kQuantileField : msg::kCiField),
                                 m(q ? msg::kQuantileNodeAttr : msg::kCiNodeAttr), attr)) {
          return *bad;
        }
        return ResolvedLeaf::call(fn->id, add_z(q ? expr_utils::quantile_z(p->value) : expr_utils::interval_z(p->value)),
                                  attr);
      }
      case BuiltinId::Degree: {
        // Every named min_prob is evaluated in call order (the last one
        // counts), before the node argument is checked.
        if (pos.empty()) return b.fail(invalid(msg::kDegreeMissingNode));
        for (const ast::CallArg& arg : call.args) {
          const std::string* name = arg.name();
          if (name != nullptr && *name == "min_prob") b.operand(arg.expr(), *this);
        }
        if (!is_var(pos[0], "node")) return b.fail(invalid(msg::kDegreeFirstNode));
        return ResolvedLeaf::call(fn->id);
      }
      case BuiltinId::Entropy: {
        if (pos.size() < 2) return b.fail(invalid(msg::kEntropyArity));
        if (!is_var(pos[0], "node")) return b.fail(invalid(msg::kEntropyFirstNode));
        const auto* edge_type = pos[1]->get_if<ast::ExprAst::Var>();
        if (edge_type == nullptr) return b.fail(invalid(msg::kEntropyEdgeType));
        out.edge_types_.push_back(edge_type->name);
        return ResolvedLeaf::call(fn->id, static_cast<std::uint32_t>(out.edge_types_.size() - 1));
      }
      default:
        // The aggregations are flow-level functions: not callable per node.
        break;
    }
    return b.fail(errors::error(errors::Validation, msg::kUnsupportedNodeFunction, call.name));
  }
};

struct NodeExpr::Reader {
  const NodeExpr& self;
  graph::NodeId node;
  std::uint32_t pos;  // in the graph's base, or kNoPosition
  // By reference: a copy is read back as one 16-byte load of two 8-byte
  // stores, which stalls on every node.
  const std::optional<double>& value;

  double var(std::uint8_t /*kind*/, std::uint32_t /*slot*/) const { return *value; }  // only `value` is a Var
  // The stored belief of attribute `attr` of the node, when the base holds
  // the current one and the node has it: what the reads by reference find,
  // without finding the node's position again. Null otherwise, and those
  // reads then answer or fail as usual.
  const graph::GaussianPosterior* stored(std::uint32_t attr) const {
    const graph::BeliefGraph::AttrRef& ref = self.attrs_[attr];
    if (!self.stored_current_ || pos == kNoPosition || !ref.sym) return nullptr;
    NIVOREL_ROAD("node-read.stored");
    return self.graph_.base().stored_attr(pos, *ref.sym, self.slot_hints_[attr]);
  }

  ExecResult<double> call(BuiltinId id, std::uint32_t a, std::uint32_t attr, std::span<const double> args) const {
    const graph::BeliefGraph& g = self.graph_;
    switch (id) {
      case BuiltinId::E:
        if (const graph::GaussianPosterior* p = stored(attr)) return p->mean;
        NIVOREL_ROAD("node-read.by-id");
        return g.expectation(node, self.attrs_[attr]);
      case BuiltinId::Variance: return g.variance(node, self.attrs_[attr]);
      case BuiltinId::Stddev: return g.stddev(node, self.attrs_[attr]);
      case BuiltinId::EffectiveN: return g.precision(node, self.attrs_[attr].name);
      case BuiltinId::Quantile:
      case BuiltinId::CiLo:
      case BuiltinId::CiHi: {
        // The mean read first.
        NIVOREL_ASSIGN_OR_RETURN(double mean, g.expectation(node, self.attrs_[attr]));
        NIVOREL_ASSIGN_OR_RETURN(double sd, g.stddev(node, self.attrs_[attr]));
        const double z = self.zs_[a];
        if (id == BuiltinId::Quantile) return expr_utils::normal_at_z(mean, sd, z);
        return expr_utils::normal_bound_at_z(mean, sd, z, id == BuiltinId::CiHi);
      }
      case BuiltinId::Degree: {
        NIVOREL_ASSIGN_OR_RETURN(const std::size_t d,
                                 self.degrees().degree_outgoing(g, node, args.empty() ? 0.0 : args.back()));
        return static_cast<double>(d);
      }
      default:
        break;
    }
    // entropy
    const graph::CompetingEdgeGroup* group = g.get_competing_group(node, self.edge_types_[a]);
    return group != nullptr ? group->posterior.entropy() : 0.0;
  }
  bool try_call(BuiltinId id, std::uint32_t a, std::uint32_t attr, std::span<const double> args, double& out) const {
    if (id == BuiltinId::E) {
      if (const graph::GaussianPosterior* p = stored(attr)) {
        out = p->mean;
        return true;
      }
    }
    const ExecResult<double> v = call(id, a, attr, args);
    if (!v) return false;
    out = *v;
    return true;
  }
  ExecResult<double> exists(std::uint32_t) const { return util::fail(expr_eval::exists_not_evaluated_here()); }
};

// The reads of Reader for a batch of stored nodes: E only, from the
// stored belief; any node without it gives the batch up.
struct NodeExpr::BatchReader {
  const NodeExpr& self;
  std::span<const LabelledNode> nodes;

  void var_rows(std::uint8_t /*kind*/, std::uint32_t /*slot*/, std::size_t rows, double* out) const {
    std::fill(out, out + rows, 0.0);  // not reached: without `value` no Var is resolved
  }
  bool call_rows(BuiltinId id, std::uint32_t, std::uint32_t attr, std::span<const double* const>, std::size_t rows,
                 double* out) const {
    const graph::BeliefGraph::AttrRef& ref = self.attrs_[attr];
    if (id != BuiltinId::E || !ref.sym) return false;
    const graph::BeliefGraphInner& base = self.graph_.base();
    const graph::Sym sym = *ref.sym;
    if (const auto offset = base.shared_attr_offset(sym)) {
      // Every node lists the attribute at the same offset of its list.
      for (std::size_t r = 0; r < rows; ++r) out[r] = base.stride_attr(nodes[r].pos, *offset).mean;
      return true;
    }
    // The hint in a local for the loop: through the member's reference,
    // each row's possible write to it would make the compiler read the
    // base's fields again.
    std::uint32_t hint = self.slot_hints_[attr];
    bool all = true;
    for (std::size_t r = 0; r < rows && all; ++r) {
      const graph::GaussianPosterior* p = base.stored_attr(nodes[r].pos, sym, hint);
      all = p != nullptr;
      out[r] = all ? p->mean : 0.0;
    }
    self.slot_hints_[attr] = hint;
    return all;
  }
};

NodeExpr::NodeExpr(const ast::ExprAst& expr, const graph::BeliefGraph& graph, const MetricVariables& variables,
                   bool with_value, graph::DegreeCounts* degrees)
    : graph_(graph), shared_degrees_(degrees) {
  if (const auto* v = expr.get_if<ast::ExprAst::Var>()) {
    root_node_ = v->name == "node";
    root_value_ = v->name == "value";
  }
  Resolver resolver{*this, variables, with_value};
  resolved_ = expr_eval::ResolvedExpr(expr, resolver);
  attrs_.reserve(resolved_.attrs().size());
  for (std::string_view name : resolved_.attrs()) attrs_.push_back(graph.attr_ref(name));
  stored_current_ = graph.compacted();
  slot_hints_.assign(attrs_.size(), 0);
  const bool batch_form = !root_node_ && stored_current_ && only_expectations_ && resolved_.batches();
  batches_ = batch_form && !with_value;
  prepares_ = batch_form && with_value;
  if (batch_form) batch_scratch_.resize(resolved_.batch_scratch());
}

std::span<const double> NodeExpr::eval_batch(std::span<const LabelledNode> nodes) const {
  if (!batches_ || nodes.empty() || nodes.size() > kBatchNodes) return {};
  BatchReader reader{*this, nodes};
  if (!resolved_.eval_rows(nodes.size(), reader, batch_scratch_)) return {};
  return {batch_scratch_.data(), nodes.size()};  // the root's rows
}

bool NodeExpr::prepare_batch(std::span<const LabelledNode> nodes) const {
  if (!prepares_ || nodes.empty() || nodes.size() > kBatchNodes) return false;
  BatchReader reader{*this, nodes};
  return resolved_.eval_rows_without_vars(nodes.size(), reader, batch_scratch_);
}

ExecResult<double> NodeExpr::walk_prepared(std::size_t row, const LabelledNode& node, double value) const {
  // Only after a prepare_batch that answered: the form batches, so its root
  // is neither a bare `node` nor, with an accumulator given, refused.
  const std::optional<double> acc(value);
  Reader reader{*this, node.id, node.pos, acc};
  return resolved_.eval_row(row, reader, batch_scratch_);
}

ExecResult<double> NodeExpr::eval(graph::NodeId node, std::optional<double> value) const {
  return eval(node, kNoPosition, value);
}

ExecResult<double> NodeExpr::eval(graph::NodeId node, std::uint32_t pos, std::optional<double> value) const {
  // A bare `node`, or a bare `value` without accumulator, as the whole
  // expression: refused with its own message.
  if (root_node_) return errors::fail(errors::Validation, msg::kBareNodeVariable);
  if (root_value_ && !value.has_value()) return errors::fail(errors::Validation, msg::kValueOutsideFold);
  Reader reader{*this, node, pos, value};
  return resolved_.eval(reader);
}

}  // namespace nivorel::engine::metrics
