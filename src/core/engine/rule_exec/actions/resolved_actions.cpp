/*
 * Turns a rule's action statements into steps bound to a match layout, and runs one match's steps
 * in order. The constructor binds each action's variable to a match slot, compiles its expression,
 * gives each let a slot and, when every action is a let or a node action, assigns cells: pairs of
 * node slot and attribute through which writes and E reads reach stored beliefs directly.
 * resolve_attrs then binds the attribute names to one graph's symbols and must run before matches
 * on that graph. run_actions_from looks up the match's beliefs once, evaluates each value through
 * Reader, and writes into a belief or through the graph's own calls.
 */
#include "core/engine/rule_exec/actions/resolved_actions.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/engine/expr_eval/messages.hpp"
#include "core/engine/rule_exec/actions/pass_changes.hpp"
#include "core/engine/rule_exec/expr/rule_calls.hpp"
#include "core/engine/rule_exec/expr/slot_lists.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using ast::ActionStmt;
using errors::ExecResult;

// The action's variable and expression, and the attribute a node action
// changes, whatever its kind.
struct ActionParts {
  // Empty for a let; the node or edge variable otherwise.
  std::string_view var;
  bool is_node = false;
  // Null for edge actions, which take no value.
  const ast::ExprAst* expr = nullptr;
  const std::string* attr = nullptr;
};
ActionParts parts(const ActionStmt& action) {
  switch (action.kind()) {
    case ActionStmt::Kind::Let:
      return {{}, false, &action.as<ActionStmt::Let>().expr};
    case ActionStmt::Kind::SetExpectation: {
      const auto& a = action.as<ActionStmt::SetExpectation>();
      return {a.node_var, true, &a.expr, &a.attr};
    }
    case ActionStmt::Kind::NonBayesianNudge: {
      const auto& a = action.as<ActionStmt::NonBayesianNudge>();
      return {a.node_var, true, &a.expr, &a.attr};
    }
    case ActionStmt::Kind::SoftUpdate: {
      const auto& a = action.as<ActionStmt::SoftUpdate>();
      return {a.node_var, true, &a.expr, &a.attr};
    }
    case ActionStmt::Kind::ForceAbsent:
      return {action.as<ActionStmt::ForceAbsent>().edge_var, false, nullptr};
    case ActionStmt::Kind::Delete:
      return {action.as<ActionStmt::Delete>().edge_var, false, nullptr};
    case ActionStmt::Kind::Suppress:
      return {action.as<ActionStmt::Suppress>().edge_var, false, nullptr};
  }
  // Reached only for a kind outside the switch; every part keeps its default.
  return {};
}

}  // namespace

graph::VarianceChange variance_change(const std::optional<ast::VarianceSpec>& spec) {
  // No spec, or one that is neither an increase nor a decrease, leaves the variance as it is.
  if (!spec) return graph::VarianceChange::preserve();
  if (const auto* inc = spec->get_if<ast::VarianceSpec::Increase>()) {
    return graph::VarianceChange::increase(inc->factor);
  }
  if (const auto* dec = spec->get_if<ast::VarianceSpec::Decrease>()) {
    return graph::VarianceChange::decrease(dec->factor);
  }
  return graph::VarianceChange::preserve();
}

namespace {

// The change a node action (set_expectation, nudge, soft update) makes with
// its value v.
graph::AttrUpdate attr_update(const ActionStmt& action, double v) {
  switch (action.kind()) {
    case ActionStmt::Kind::SetExpectation:
      return graph::AttrUpdate::set_mean(v);
    case ActionStmt::Kind::NonBayesianNudge:
      return graph::AttrUpdate::nudge(v, variance_change(action.as<ActionStmt::NonBayesianNudge>().variance));
    default:
      break;
  }
  // Any kind not handled above is read as a soft update, so only node actions may be passed here.
  const auto& a = action.as<ActionStmt::SoftUpdate>();
  // A missing precision or count is taken as 1.0.
  return graph::AttrUpdate::soft(v, a.precision.value_or(1.0), a.count.value_or(1.0));
}

}  // namespace

ResolvedActions::ResolvedActions(std::span<const ActionStmt> actions, const MatchLayout& layout,
                                 std::span<const NamedValue> globals)
    : globals_(globals), node_count_(layout.node_names.size()) {
  // The let names set before each action, in the order the let list holds
  // them (a later let of a name keeps its place).
  std::vector<std::string_view> lets;
  steps_.reserve(actions.size());
  for (const ActionStmt& action : actions) {
    ActionParts p = parts(action);
    Step step{&action, p.var, std::nullopt, std::nullopt, {}, {}, kNoCell, {}, {}};
    if (action.kind() != ActionStmt::Kind::Let) {
      // A variable the layout does not name leaves the slot empty; running the step then fails
      // with an internal error naming the variable.
      step.slot = p.is_node ? position_of(layout.node_names, p.var) : position_of(layout.edge_names, p.var);
      if (p.is_node && step.slot) add_once(node_slots_, *step.slot);
    }
    if (p.expr != nullptr) {
      // The let list is extended only after the expression is compiled, so an expression sees the
      // lets of earlier actions, not its own.
      ExprScope scope{lets, globals, {layout.node_names.data(), layout.node_names.size()},
                      {layout.edge_names.data(), layout.edge_names.size()}};
      step.value.emplace(*p.expr, scope);
      // Nodes whose means the expression reads join the node slots, so their positions are found
      // with the written ones.
      for (std::uint32_t slot : step.value->mean_nodes()) add_once(node_slots_, slot);
      // One read per attribute the expression names, without a symbol until resolve_attrs binds
      // it.
      for (std::string_view attr : step.value->attrs()) step.reads.push_back({attr, std::nullopt});
    }
    if (p.attr != nullptr) {
      step.attr = {*p.attr, std::nullopt};
      // Every part of the change but its value is known now.
      step.update = attr_update(action, 0.0);
    }
    if (action.kind() == ActionStmt::Kind::Let) {
      std::string_view name = action.as<ActionStmt::Let>().name;
      add_once(lets, name);
      // A repeated name reuses its slot: let a, let b, let a get slots 0, 1, 0.
      step.let_slot = *position_of(lets, name);
    }
    steps_.push_back(std::move(step));
  }

  // The direct road: only lets and node actions, so nothing a match does
  // is logged or moves a record.
  direct_ = std::all_of(steps_.begin(), steps_.end(), [](const Step& st) {
    const ActionStmt::Kind k = st.action->kind();
    return k == ActionStmt::Kind::Let || k == ActionStmt::Kind::SetExpectation ||
           k == ActionStmt::Kind::NonBayesianNudge || k == ActionStmt::Kind::SoftUpdate;
  });
  // Off the direct road no cells exist, and batches are never set up.
  if (!direct_) return;
  for (Step& st : steps_) {
    // Only a bound node action writes a cell; the let check guards steps whose slot was never set.
    if (st.action->kind() != ActionStmt::Kind::Let && st.slot) st.write_cell = cell(*st.slot, st.attr);
    if (!st.value) continue;
    const std::span<const RuleCall> calls = st.value->calls();
    st.call_cells.assign(calls.size(), kNoCell);
    for (std::size_t k = 0; k < calls.size(); ++k) {
      const RuleCall& c = calls[k];
      // Only E calls on a node attribute get a cell; any other call keeps kNoCell and asks the
      // graph.
      if (c.id == builtins::BuiltinId::E && c.x.kind == RuleCall::Side::Kind::Attr) {
        // The call's attr is an index into the step's reads, whose name picks the cell.
        st.call_cells[k] = cell(c.x.slot, st.reads[c.x.attr]);
      }
    }
  }
  // Cell to its index among the node slots; cell() added each cell's slot to that list, so the
  // search finds it.
  for (const Cell& c : cells_) {
    const auto at = std::find(node_slots_.begin(), node_slots_.end(), c.node_slot);
    cell_node_.push_back(static_cast<std::uint32_t>(at - node_slots_.begin()));
  }
  // One belief pointer and one lookup hint per cell, refilled for every match.
  beliefs_.assign(cells_.size(), nullptr);
  hints_.assign(cells_.size(), 0);

  // Batches need every action's variable bound and every value on the
  // batch road.
  batches_ = std::all_of(steps_.begin(), steps_.end(), [](const Step& st) {
    return (st.action->kind() == ActionStmt::Kind::Let || st.slot) && (!st.value || st.value->batches());
  });
  if (!batches_) return;
  // Scratch is sized for the largest need of any step.
  std::size_t scratch = 0;
  for (const Step& st : steps_) {
    if (st.value) scratch = std::max(scratch, st.value->batch_scratch());
  }
  writes_node_.assign(node_slots_.size(), 0);
  // Flags each node position some action writes; the batch road uses it to keep a match out of a
  // batch whose nodes it would change or that changed its nodes.
  for (const Step& st : steps_) {
    if (st.write_cell != kNoCell) writes_node_[cell_node_[st.write_cell]] = 1;
  }
  scratch_.assign(scratch, 0.0);
  // Let values laid out by let slot, then by row, kBatch rows per slot.
  let_rows_.assign(lets.size() * kBatch, 0.0);
  // kBatch rows of cell pointers, cell_count per row.
  batch_cells_.assign(cells_.size() * kBatch, nullptr);
}

void ResolvedActions::resolve_attrs(const graph::BeliefGraph& graph) {
  for (Step& st : steps_) {
    // Lets and edge actions have no attribute name and keep theirs as it is.
    if (!st.attr.name.empty()) st.attr = graph.attr_ref(st.attr.name);
    for (graph::BeliefGraph::AttrRef& r : st.reads) r = graph.attr_ref(r.name);
  }
  // A name no node has gets a symbol no name has: no node is found with
  // it, so the match's read or change takes the graph's own call and fails
  // there, as one by one.
  syms_.clear();
  for (Cell& c : cells_) {
    c.attr = graph.attr_ref(c.attr.name);
    syms_.push_back(c.attr.sym.value_or(kNoSym));
  }
}

// Linear search by node slot and attribute name, so a repeated pair returns its first index:
// cell(0, x) twice gives the same cell.
std::uint32_t ResolvedActions::cell(std::uint32_t node_slot, const graph::BeliefGraph::AttrRef& attr) {
  for (std::size_t c = 0; c < cells_.size(); ++c) {
    if (cells_[c].node_slot == node_slot && cells_[c].attr.name == attr.name) return static_cast<std::uint32_t>(c);
  }
  add_once(node_slots_, node_slot);
  cells_.push_back({node_slot, attr});
  return static_cast<std::uint32_t>(cells_.size() - 1);
}

// A ring of kRing rows of node positions; match i uses row i % kRing, so its row is overwritten
// when match i + kRing is found.
const std::uint32_t* ResolvedActions::find_positions(const graph::BeliefGraph& graph, const MatchSet& matches,
                                                     std::size_t i) {
  const std::size_t width = node_slots_.size();
  if (ring_.empty()) {
    ring_.assign(kRing * width, 0);
    // SIZE_MAX marks a row that holds no match yet.
    ring_match_.assign(kRing, SIZE_MAX);
  }
  const std::size_t r = i % kRing;
  std::uint32_t* row = ring_.data() + r * width;
  const graph::BeliefGraphInner& base = graph.base();
  const std::span<const std::uint32_t> ids = matches.row(i);
  // One position per node slot, in node slot order, read from the match's ids.
  for (std::size_t k = 0; k < width; ++k) row[k] = base.node_position(graph::NodeId(ids[node_slots_[k]]));
  ring_match_[r] = i;
  return row;
}

void ResolvedActions::keep_targets(const graph::BeliefGraph& graph, const MatchSet& matches, std::size_t i,
                                   PassChanges& changes) const {
  // Steps with no bound slot, lets among them, keep nothing; PassChanges itself ignores a second
  // call for the same value.
  for (const Step& step : steps_) {
    if (!step.slot) continue;
    switch (step.action->kind()) {
      case ActionStmt::Kind::Let:
        break;
      case ActionStmt::Kind::SetExpectation:
      case ActionStmt::Kind::NonBayesianNudge:
      case ActionStmt::Kind::SoftUpdate:
        changes.before_attr(graph, matches.node(i, *step.slot), step.attr);
        break;
      case ActionStmt::Kind::ForceAbsent:
      case ActionStmt::Kind::Delete:
      case ActionStmt::Kind::Suppress:
        changes.before_edge(graph, matches.edge(i, *step.slot));
        break;
    }
  }
}

// Reads one match's row and let values; asks the graph as it stands (it
// changes between actions: no query cache). On the direct road E[] reads
// the match's cells.
struct ResolvedActions::Reader {
  const graph::BeliefGraph& graph;
  const MatchSet& matches;
  std::size_t match;
  const LetValues& locals;
  graph::GaussianPosterior* const* beliefs;  // by cell; null off the direct road
  const Step* step = nullptr;  // the action whose expression is being evaluated

  graph::NodeId node(std::uint32_t slot) const { return matches.node(match, slot); }
  graph::EdgeId edge(std::uint32_t slot) const { return matches.edge(match, slot); }
  // The let value by slot index, as the let list numbered it.
  double local(std::uint32_t slot) const { return locals[slot].value; }
  // The stored belief an E call reads, or null: the graph answers.
  const graph::GaussianPosterior* belief_of(const RuleCall& c) const {
    if (beliefs == nullptr || c.id != builtins::BuiltinId::E) return nullptr;
    const std::uint32_t at = step->call_cells[step->value->call_index(c)];
    // No cell, or a node without the attribute, gives null, and the graph answers instead.
    return at == kNoCell ? nullptr : beliefs[at];
  }
  ExecResult<double> call(const RuleCall& c, std::span<const double> args) const {
    if (const graph::GaussianPosterior* p = belief_of(c)) return p->mean;
    const RuleCallEnv env{graph, nullptr, step->reads, step->value->call_errors()};
    return eval_rule_call(c, call_ids(c, *this), args, env);
  }
  // The plain road's call: nothing changes while an expression is
  // evaluated, so a call that fails here fails the same on the full road.
  bool try_call(const RuleCall& c, std::span<const double> args, double& out) const {
    if (const graph::GaussianPosterior* p = belief_of(c)) {
      out = p->mean;
      return true;
    }
    ExecResult<double> r = call(c, args);
    if (!r) return false;
    out = *r;
    return true;
  }
  // exists is never evaluated inside an action: every such call fails.
  ExecResult<double> exists(const ExistsSite&) const { return util::fail(expr_eval::exists_not_evaluated_here()); }
};

// first skips the steps before it, so a batch that gave up at step s resumes match by match from s
// with the let values it rebuilt.
ExecResult<void> ResolvedActions::run_actions_from(graph::BeliefGraph& graph, const OwnedAttrs* owned,
                                                   const MatchSet& matches, std::size_t i, LetValues& locals,
                                                   std::size_t first) {
  // A null owned means the graph road: every read and write goes through the graph.
  const bool direct = owned != nullptr;
  if (direct) {
    const std::uint32_t* pos = positions(graph, matches, i);
    for (std::size_t c = 0; c < cells_.size(); ++c) {
      // Looked up once before any step: on the direct road no action moves a record, so the
      // pointers stay valid while the steps write through them; null where the node lacks the
      // attribute.
      beliefs_[c] = owned->find(pos[cell_node_[c]], syms_[c], hints_[c]);
    }
  }
  Reader reader{graph, matches, i, locals, direct ? beliefs_.data() : nullptr};
  for (std::size_t s = first; s < steps_.size(); ++s) {
    const Step& step = steps_[s];
    const ActionStmt& action = *step.action;
    auto eval = [&]() {
      reader.step = &step;
      return step.value->eval(reader);
    };
    // The action's variable.
    auto edge = [&]() -> ExecResult<graph::EdgeId> {
      // An edge variable the layout did not name fails with an internal error naming it.
      if (step.slot) return matches.edge(i, *step.slot);
      return errors::fail(errors::Internal, expr_eval::msg::kUnknownEdgeVar, step.var);
    };
    switch (action.kind()) {
      case ActionStmt::Kind::Let: {
        NIVOREL_ASSIGN_OR_RETURN(double v, eval());
        locals.set(action.as<ActionStmt::Let>().name, v);
        break;
      }
      case ActionStmt::Kind::SetExpectation:
      case ActionStmt::Kind::NonBayesianNudge:
      case ActionStmt::Kind::SoftUpdate: {
        // The node is read from the match before the value is evaluated, and an unbound variable
        // fails before any evaluation.
        if (!step.slot) return errors::fail(errors::Internal, expr_eval::msg::kUnknownNodeVar, step.var);
        const graph::NodeId n = matches.node(i, *step.slot);
        NIVOREL_ASSIGN_OR_RETURN(double v, eval());
        // A copy, so the step's own update keeps its value of 0 for the next match.
        graph::AttrUpdate update = step.update;
        update.x = v;
        // Written straight into the stored belief only when the cell's belief was found; otherwise
        // the graph's update runs and fails as it would one by one.
        if (direct && step.write_cell != kNoCell && beliefs_[step.write_cell] != nullptr) {
          graph::GaussianPosterior& p = *beliefs_[step.write_cell];
          p = update.apply(p);
          break;
        }
        NIVOREL_TRY(graph.update_attr_in_place(n, step.attr, update));
        break;
      }
      case ActionStmt::Kind::ForceAbsent: {
        NIVOREL_ASSIGN_OR_RETURN(graph::EdgeId e, edge());
        NIVOREL_TRY(graph.force_absent(e));
        break;
      }
      case ActionStmt::Kind::Delete: {
        const auto& a = action.as<ActionStmt::Delete>();
        NIVOREL_ASSIGN_OR_RETURN(graph::EdgeId e, edge());
        std::optional<std::string_view> confidence;
        // The confidence is passed only when the action gives one.
        if (a.confidence) confidence = *a.confidence;
        NIVOREL_TRY(graph.delete_edge(e, confidence));
        break;
      }
      case ActionStmt::Kind::Suppress: {
        const auto& a = action.as<ActionStmt::Suppress>();
        NIVOREL_ASSIGN_OR_RETURN(graph::EdgeId e, edge());
        NIVOREL_TRY(graph.suppress_edge(e, a.weight));
        break;
      }
    }
  }
  // Every step from first on ran; lets set here stay in locals for the caller.
  return {};
}

}  // namespace nivorel::engine::rule_exec
