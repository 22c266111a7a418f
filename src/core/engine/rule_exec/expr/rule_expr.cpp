/*
 * Resolves a rule expression's syntax tree against one pass's names, turning each name, field
 * access, exists subquery and built-in call into a leaf of the engine's resolved form. The
 * Resolver is handed to expr_eval::ResolvedExpr, which calls var, field, exists and call as it
 * walks the tree. Each call handler checks argument shapes and registers the named arguments it
 * evaluates as operands. It then ends in take, which appends the RuleCall and notes the node
 * slots, edge-probability slots and precision attributes it reads. Errors known here either fail
 * the leaf at once through b.fail, or are stored in errors_ and referenced by index from
 * RuleCall::error or Side::error. An exists subquery recurses: it builds an inner RuleExpr over
 * the subquery's extended bindings.
 */
#include "core/engine/rule_exec/expr/rule_expr.hpp"

#include <algorithm>
#include <string>

#include "core/engine/expr_eval/messages.hpp"
#include "core/engine/expr_utils/normal.hpp"
#include "core/engine/rule_exec/expr/slot_lists.hpp"
#include "frontend/ast/debug_print.hpp"

namespace nivorel::engine::rule_exec {
namespace {

namespace msg = expr_eval::msg;
using ast::ExprAst;
using ast::FieldParts;
using ast::field_parts;
using ast::first_named;
using builtins::BuiltinId;
using errors::ExecError;
using expr_eval::ResolvedLeaf;
using Builder = expr_eval::ResolvedExpr::Builder;
using Side = RuleCall::Side;

// Shorthands for the two error categories the checks below raise.
constexpr auto I = errors::Internal;
constexpr auto V = errors::Validation;

// Only these four operators make a probabilistic event. Equality or any other operator becomes a
// stored shape error in event.
bool is_ordering(ast::BinaryOp op) {
  return op == ast::BinaryOp::Lt || op == ast::BinaryOp::Le || op == ast::BinaryOp::Gt || op == ast::BinaryOp::Ge;
}

}  // namespace

// Claims every name and call of a rule expression (see the header).
struct RuleExpr::Resolver {
  // The names this expression may read, in lookup order.
  const ExprScope& scope;
  // The expression being filled: calls, errors, exists sites and the read lists all go into it as
  // the resolver meets them.
  RuleExpr& out;
  // True only for a where clause's own leaves. Argument resolvers built by operand carry false, so
  // an exists inside a call argument fails.
  bool answers_exists;

  // ---- names -------------------------------------------------------------
  ResolvedLeaf var(std::string_view name, Builder& b) const {
    // Locals are searched first, so a let value shadows a global, node or edge variable of the
    // same name.
    if (auto slot = position_of(scope.locals, name)) {
      return ResolvedLeaf::var(static_cast<std::uint8_t>(VarKind::Local), *slot);
    }
    // Globals are searched from the back, so the last entry of a duplicated name wins. A global
    // becomes a constant leaf, not a variable read.
    auto global = std::find_if(scope.globals.rbegin(), scope.globals.rend(),
                               [&](const NamedValue& g) { return g.name == name; });
    if (global != scope.globals.rend()) return ResolvedLeaf::constant(global->value);
    if (auto node = position_of(scope.nodes, name)) return ResolvedLeaf::var(static_cast<std::uint8_t>(VarKind::Node), *node);
    if (auto edge = position_of(scope.edges, name)) return ResolvedLeaf::var(static_cast<std::uint8_t>(VarKind::Edge), *edge);
    return b.fail(expr_eval::unbound_variable(name));
  }
  ResolvedLeaf field(const ExprAst::Field& f, Builder& b) const {
    // Call handlers read their NodeVar.attr arguments through field_parts without resolving them
    // as operands, so any field access reaching this method is bare and always fails.
    return b.fail(errors::error(I, msg::kRuleBareField, ast::debug_string(*f.target)));
  }
  ResolvedLeaf exists(const ExprAst::Exists& ex, Builder& b) const {
    if (!answers_exists) return b.fail(expr_eval::exists_not_evaluated_here());
    // The leaf holds the site's index in exists_, taken right after the push, so sites and leaves
    // stay in step.
    out.exists_.push_back(make_site(ex));
    return ResolvedLeaf::exists(static_cast<std::uint32_t>(out.exists_.size() - 1));
  }

  // The subquery's bindings: the outer row, then the pattern's variables
  // set in turn (a name already bound keeps its place).
  std::unique_ptr<ExistsSite> make_site(const ExprAst::Exists& ex) const {
    auto site = std::make_unique<ExistsSite>();
    site->exists = &ex;
    const ast::PatternItem& p = *ex.pattern;
    // Each outer_* is nullopt when the pattern's variable is not bound in the outer row.
    site->outer_src = position_of(scope.nodes, p.src.var);
    site->outer_dst = position_of(scope.nodes, p.dst.var);
    site->outer_edge = position_of(scope.edges, p.edge.var);
    site->node_names.assign(scope.nodes.begin(), scope.nodes.end());
    site->edge_names.assign(scope.edges.begin(), scope.edges.end());
    // A name already present keeps its slot; a new one is appended. For example, with outer nodes
    // [a, b] and pattern (a)-[e]->(c), src_slot is 0, c is appended so dst_slot is 2, and a new e
    // gets the next edge slot.
    auto set = [](std::vector<std::string_view>& names, std::string_view name) {
      if (auto at = position_of(names, name)) return *at;
      names.push_back(name);
      return static_cast<std::uint32_t>(names.size() - 1);
    };
    site->src_slot = set(site->node_names, p.src.var);
    site->dst_slot = set(site->node_names, p.dst.var);
    site->edge_slot = set(site->edge_names, p.edge.var);
    if (ex.where_expr) {
      // The subquery's where clause sees no let values, as the outer one.
      ExprScope inner{{}, scope.globals, site->node_names, site->edge_names};
      // The inner expression is itself a where clause (answers_exists true), so exists subqueries
      // nested in it are answered in turn.
      site->where = std::make_unique<RuleExpr>(**ex.where_expr, inner, true);
    }
    return site;
  }

  // ---- calls -------------------------------------------------------------
  // Arguments a call evaluates: exists subqueries there are not answered.
  void operand(const ExprAst& e, Builder& b) const {
    // A fresh resolver over the same scope and output, with answers_exists false. b.operand then
    // appends e as the call's next evaluated operand.
    Resolver args{scope, out, false};
    b.operand(e, args);
  }
  std::uint32_t add_error(ExecError e) const {
    // Returns the error's index in errors_, which RuleCall::error or Side::error keeps until
    // evaluation fires it.
    out.errors_.push_back(std::move(e));
    return static_cast<std::uint32_t>(out.errors_.size() - 1);
  }
  ResolvedLeaf take(RuleCall call) const {
    // Calls carrying a stored shape error are still taken, so their operands are evaluated and the
    // error fires at evaluation time. add_once keeps each list free of duplicates.
    if (call.x.kind == Side::Kind::Attr) add_once(out.mean_nodes_, call.x.slot);
    if (call.y.kind == Side::Kind::Attr) add_once(out.mean_nodes_, call.y.slot);
    const bool edge_event = call.id == BuiltinId::Prob || call.id == BuiltinId::Credible;
    // Only an edge event reads the edge's probability. A comparison event, or an edge left
    // unresolved with kNone, adds no slot.
    if (edge_event && !call.comparison && call.edge != RuleCall::kNone) add_once(out.prob_slots_, call.edge);
    // Every call that reads an attribute but E reads its precision too
    // (degree, entropy and winner read none).
    const bool node_only = call.id == BuiltinId::Degree || call.id == BuiltinId::Entropy || call.id == BuiltinId::Winner;
    // Degree, entropy and winner hold attr 0 in x without registering an attribute through b.attr,
    // so they are skipped here. Weight has no Attr side, so it adds nothing either.
    if (call.id != BuiltinId::E && !node_only) {
      for (const Side* side : {&call.x, &call.y}) {
        if (side->kind == Side::Kind::Attr) add_once(out.precision_attrs_, side->attr);
      }
    }
    out.calls_.push_back(call);
    // The leaf's index is the call's position in calls_, which the adapters use to reach the
    // RuleCall again.
    return ResolvedLeaf::call(call.id, static_cast<std::uint32_t>(out.calls_.size() - 1));
  }
  std::optional<std::uint32_t> node_slot(std::string_view name) const { return position_of(scope.nodes, name); }

  // cov(a.f, b.g) and corr(a.f, b.g): two attributes of node variables.
  ResolvedLeaf two_fields(const builtins::Builtin& fn, const expr_eval::PositionalArgs& pos, RuleCall& call,
                          Builder& b) const {
    // The count is checked first, then each side in order. A missing field is checked before a
    // missing node target, and the first bad side fails the whole leaf.
    if (pos.size() != 2) return b.fail(errors::error(V, msg::kCovArgCount, fn.name));
    for (Side* side : {&call.x, &call.y}) {
      FieldParts parts = field_parts(*(side == &call.x ? pos[0] : pos[1]));
      if (parts.field == nullptr) return b.fail(errors::error(V, msg::kCovNeedsField, fn.name));
      if (parts.target == nullptr) return b.fail(errors::error(V, msg::kCovNeedsNodeVar, fn.name));
      auto slot = node_slot(parts.target->name);
      if (!slot) return b.fail(errors::error(I, msg::kUnknownNodeVar, parts.target->name));
      *side = Side{Side::Kind::Attr, *slot, b.attr(parts.field->field)};
    }
    return take(call);
  }

  // prob_correlated(a < b, rho = r).
  ResolvedLeaf prob_correlated(const ExprAst::Call& c, const expr_eval::PositionalArgs& pos, RuleCall& call,
                               Builder& b) const {
    if (pos.size() != 1) return b.fail(errors::error(V, msg::kProbCorrArgCount));
    // Named arguments in call order: a later rho replaces an earlier one.
    for (const ast::CallArg& arg : c.args) {
      const auto* n = arg.get_if<ast::CallArg::Named>();
      if (n == nullptr) continue;
      if (n->name != "rho") return b.fail(errors::error(V, msg::kProbCorrUnknownNamed, n->name));
      call.rho_arg = static_cast<std::uint32_t>(b.operand_count());
      operand(n->value, b);
    }
    // The form error is stored rather than failed, so the rho operands are still evaluated and
    // checked before it fires.
    if (!pos[0]->is<ExprAst::Binary>()) {
      call.error = add_error(errors::error(V, msg::kProbCorrForm));
      return take(call);
    }
    return event(*pos[0], call, b, "prob_correlated");
  }

  // credible(event, p = q, rho = r).
  ResolvedLeaf credible(const ExprAst::Call& c, const expr_eval::PositionalArgs& pos, RuleCall& call,
                        Builder& b) const {
    if (pos.size() != 1) return b.fail(errors::error(V, msg::kCredibleArgCount));
    // Named arguments in call order: later ones replace earlier ones.
    for (const ast::CallArg& arg : c.args) {
      const auto* n = arg.get_if<ast::CallArg::Named>();
      if (n == nullptr) continue;
      const bool is_p = n->name == "p";
      if (!is_p && n->name != "rho") return b.fail(errors::error(V, msg::kCredibleUnknownNamed, n->name));
      (is_p ? call.p_arg : call.rho_arg) = static_cast<std::uint32_t>(b.operand_count());
      operand(n->value, b);
    }
    const ExprAst& x = *pos[0];
    if (x.is<ExprAst::Var>() || x.is<ExprAst::Binary>()) return event(x, call, b, "credible");
    // As in prob_correlated, a bad event form is stored so p and rho are checked first.
    call.error = add_error(errors::error(V, msg::kCredibleForm));
    return take(call);
  }

  // entropy(n, T) and winner(n, T, epsilon = e): a node's competing group.
  ResolvedLeaf group_of_node(const builtins::Builtin& fn, const ExprAst::Call& c,
                             const expr_eval::PositionalArgs& pos, RuleCall& call, Builder& b) const {
    const std::string_view name = fn.id == BuiltinId::Entropy ? "entropy" : "winner";
    // Fewer than two positional arguments fail before any epsilon is registered. Otherwise epsilon
    // is evaluated ahead of the node and type checks.
    if (pos.size() < 2) return b.fail(errors::error(I, msg::kNeedsNodeAndEdgeType, name));
    // winner: only the first epsilon counts, used as given.
    if (fn.id == BuiltinId::Winner) {
      if (const ExprAst* e = first_named(c.args, "epsilon")) {
        call.num_arg = static_cast<std::uint32_t>(b.operand_count());
        operand(*e, b);
      }
    }
    if (!pos[0]->is<ExprAst::Var>()) return b.fail(errors::error(I, msg::kFirstNeedsNodeVar, name));
    const auto* type = pos[1]->get_if<ExprAst::Var>();
    if (type == nullptr) return b.fail(errors::error(I, msg::kEdgeTypeIdent, name));
    // The type must be a bare identifier; its name is kept as written, not resolved as a variable.
    call.edge_type = type->name;
    return node_var(*pos[0], call, b, errors::error(I, msg::kFirstNeedsNodeVar, name));
  }

  ResolvedLeaf call(const ExprAst::Call& c, Builder& b) const {
    const builtins::Builtin* fn = builtins::lookup(c.name, builtins::Context::Rule);
    if (fn == nullptr) return b.fail(errors::error(I, msg::kUnknownFunction, c.name));
    // Built-ins marked refuses_named_first fail when the first argument is named, before any shape
    // is checked.
    if (fn->refuses_named_first && expr_eval::first_arg_is_named(c.args)) {
      return b.fail(errors::error(I, msg::kNoNamedArgs, fn->name));
    }
    const expr_eval::PositionalArgs pos(c.args);
    RuleCall call;
    call.id = fn->id;
    switch (fn->id) {
      case BuiltinId::E:
      case BuiltinId::Variance:
      case BuiltinId::Stddev:
      case BuiltinId::EffectiveN:
        // These four take exactly one positional argument, which must be NodeVar.attr.
        if (pos.size() != 1) return b.fail(errors::error(I, msg::kMomentArgCount, fn->display));
        return node_field(*pos[0], call, b, msg::kMomentNeedsField, msg::kMomentNeedsNodeVar, fn->display);
      case BuiltinId::Quantile:
        if (expr_eval::first_arg_is_named(c.args)) return b.fail(errors::error(I, msg::kQuantileNamed));
        // Quantile needs at least two positional arguments; any beyond the second are not looked
        // at.
        if (pos.size() < 2) return b.fail(errors::error(I, msg::kQuantileArgCount));
        if (const auto* p = pos[1]->get_if<ExprAst::Number>()) {
          if (p->value <= 0.0 || p->value >= 1.0) return b.fail(errors::error(V, msg::kQuantilePRange));
          // p must be a numeric literal, so its z is computed once here and kept in call.z, rather
          // than evaluated per row.
          call.z = expr_utils::quantile_z(p->value);
        } else {
          return b.fail(errors::error(V, msg::kQuantilePNumeric));
        }
        return node_field(*pos[0], call, b, msg::kQuantileNeedsField, msg::kQuantileNeedsNodeVar);
      case BuiltinId::CiLo:
      case BuiltinId::CiHi:
        // Unlike quantile, ci_lo and ci_hi need exactly two positional arguments.
        if (pos.size() != 2) return b.fail(errors::error(I, msg::kCiArgCount));
        if (const auto* p = pos[1]->get_if<ExprAst::Number>()) {
          // Written so that NaN fails too.
          if (!(p->value > 0.0 && p->value < 1.0)) return b.fail(errors::error(V, msg::kCiPRange));
          call.z = expr_utils::interval_z(p->value);
        } else {
          return b.fail(errors::error(V, msg::kCiPNumeric));
        }
        return node_field(*pos[0], call, b, msg::kCiNeedsField, msg::kCiNeedsNodeVar);
      case BuiltinId::Cov:
      case BuiltinId::Corr:
        return two_fields(*fn, pos, call, b);
      case BuiltinId::Prob: {
        if (pos.size() != 1) return b.fail(errors::error(I, msg::kProbArgCount));
        const ExprAst& x = *pos[0];
        if (x.is<ExprAst::Var>() || x.is<ExprAst::Binary>()) return event(x, call, b, "prob");
        // Unlike prob_correlated and credible, a bad event form for prob fails the leaf at once.
        return b.fail(errors::error(I, msg::kProbForm));
      }
      case BuiltinId::ProbCorrelated:
        return prob_correlated(c, pos, call, b);
      case BuiltinId::Credible:
        return credible(c, pos, call, b);
      case BuiltinId::Weight: {
        if (pos.size() != 1) return b.fail(errors::error(I, msg::kWeightArgCount));
        const auto* v = pos[0]->get_if<ExprAst::Var>();
        // weight reads an edge variable only; a node variable or other expression fails here.
        if (v == nullptr) return b.fail(errors::error(I, msg::kWeightNeedsEdgeVar));
        auto slot = position_of(scope.edges, v->name);
        if (!slot) return b.fail(errors::error(I, msg::kUnknownEdgeVar, v->name));
        call.edge = *slot;
        return take(call);
      }
      case BuiltinId::Degree: {
        if (pos.empty()) return b.fail(errors::error(I, msg::kDegreeMissingNode));
        // Only the first min_prob counts; it is evaluated before the node is
        // checked. Other named arguments are not looked at.
        if (const ExprAst* e = first_named(c.args, "min_prob")) {
          call.num_arg = static_cast<std::uint32_t>(b.operand_count());
          operand(*e, b);
        }
        return node_var(*pos[0], call, b, errors::error(I, msg::kDegreeNeedsNodeVar));
      }
      case BuiltinId::Entropy:
      case BuiltinId::Winner:
        return group_of_node(*fn, c, pos, call, b);
      case BuiltinId::CountNodes:
      case BuiltinId::SumNodes:
      case BuiltinId::FoldNodes:
      case BuiltinId::AvgDegree:
        break;  // not rule functions: the lookup never yields them here
    }
    // Reached only from the four non-rule cases above.
    return b.fail(errors::error(I, msg::kUnknownFunction, c.name));
  }

  // A `NodeVar.attr` argument: the call reads attribute `attr` of the node.
  template <class... Args>
  ResolvedLeaf node_field(const ExprAst& arg, RuleCall& call, Builder& b, const util::Message<sizeof...(Args)>& not_field,
                          const util::Message<sizeof...(Args)>& not_var, const Args&... args) const {
    // The two messages share the call's arguments, so each is formatted with the same display
    // values. The checks run in order: field, then target, then a bound node variable.
    FieldParts parts = field_parts(arg);
    if (parts.field == nullptr) return b.fail(errors::error(I, not_field, args...));
    if (parts.target == nullptr) return b.fail(errors::error(I, not_var, args...));
    auto slot = node_slot(parts.target->name);
    if (!slot) return b.fail(errors::error(I, msg::kUnknownNodeVar, parts.target->name));
    call.x = Side{Side::Kind::Attr, *slot, b.attr(parts.field->field)};
    return take(call);
  }

  // A node variable argument (degree, entropy, winner).
  ResolvedLeaf node_var(const ExprAst& arg, RuleCall& call, Builder& b, ExecError not_var) const {
    const auto* v = arg.get_if<ExprAst::Var>();
    if (v == nullptr) return b.fail(std::move(not_var));
    auto slot = node_slot(v->name);
    if (!slot) return b.fail(errors::error(I, msg::kUnknownNodeVar, v->name));
    // attr 0 is not an attribute read here (see take); only the slot matters to these calls.
    call.x = Side{Side::Kind::Attr, *slot, 0};
    return take(call);
  }

  // The event of prob, prob_correlated or credible: an edge variable or a
  // comparison of Gaussian sides. Shape errors found here fire after the
  // call's value checks (its rho and p), and a side's after the sides
  // before it are read.
  ResolvedLeaf event(const ExprAst& x, RuleCall& call, Builder& b, std::string_view fname) const {
    if (const auto* v = x.get_if<ExprAst::Var>()) {
      auto slot = position_of(scope.edges, v->name);
      if (!slot) {
        // An unknown edge is stored rather than failed, so the call's rho and p are still checked
        // first. call.edge stays kNone, so take registers no probability slot.
        call.error = add_error(errors::error(I, msg::kUnknownEdgeVar, v->name));
      } else {
        call.edge = *slot;
      }
      return take(call);
    }
    const auto& bin = x.as<ExprAst::Binary>();
    // comparison and op are set before the operator check, so even a stored non-ordering error
    // leaves the call marked as a comparison.
    call.comparison = true;
    call.op = bin.op;
    if (!is_ordering(bin.op)) {
      call.error = add_error(errors::error(V, msg::kComparisonOnly, fname, fname));
      return take(call);
    }
    // Left is read before right, so a bad left side's error is stored, and fires, before a bad
    // right side's.
    call.x = side(*bin.left, b);
    call.y = side(*bin.right, b);
    return take(call);
  }

  Side side(const ExprAst& e, Builder& b) const {
    // A numeric literal is a constant side. Only a field of a bound node variable reads an
    // attribute, which b.attr registers. Any other shape becomes a Bad side holding the stored
    // error's index.
    if (const auto* n = e.get_if<ExprAst::Number>()) return Side{Side::Kind::Number, 0, 0, n->value};
    auto bad = [&](ExecError err) { return Side{Side::Kind::Bad, 0, 0, 0.0, add_error(std::move(err))}; };
    const auto* f = e.get_if<ExprAst::Field>();
    if (f == nullptr) return bad(errors::error(V, msg::kOperandForm));
    const auto* v = f->target->get_if<ExprAst::Var>();
    if (v == nullptr) return bad(errors::error(V, msg::kOperandNodeVar));
    auto slot = node_slot(v->name);
    if (!slot) return bad(errors::error(I, msg::kUnknownNodeVar, v->name));
    return Side{Side::Kind::Attr, *slot, b.attr(f->field)};
  }
};

RuleExpr::RuleExpr() = default;
RuleExpr::RuleExpr(RuleExpr&&) noexcept = default;
RuleExpr& RuleExpr::operator=(RuleExpr&&) noexcept = default;
RuleExpr::~RuleExpr() = default;

RuleExpr::RuleExpr(const ExprAst& expr, const ExprScope& scope, bool answers_exists) {
  // The resolver refers to *this, and ResolvedExpr's constructor drives it. So calls_, errors_,
  // exists_ and the read lists are filled during that construction, before form_ is assigned.
  Resolver resolver{scope, *this, answers_exists};
  form_ = expr_eval::ResolvedExpr(expr, resolver);
}

}  // namespace nivorel::engine::rule_exec
