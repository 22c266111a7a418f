/*
 * Turns a rule's actions into Steps once per pass and replays them for each match. `parts` pulls
 * the variable, the value expression and the changed attribute out of any action kind. The
 * constructor looks the variable up in the match layout, resolves the expression against the let
 * names set by earlier actions, and resolves attribute names against the graph's symbols. `run`
 * walks the Steps in order for one match and changes the graph. Its Reader reads the graph as it
 * stands and sends rule calls to eval_rule_call. `prefetch` warms the base records of every node
 * slot that the actions read or change.
 */
#include "core/engine/rule_exec/resolved_actions.hpp"

#include <string_view>

#include "core/engine/expr_eval/messages.hpp"
#include "core/engine/rule_exec/rule_calls.hpp"
#include "core/engine/rule_exec/rule_pass.hpp"
#include "core/engine/rule_exec/slot_lists.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using ast::ActionStmt;
using errors::ExecResult;

// The action's variable and expression, and the attribute a node action
// changes, whatever its kind.
struct ActionParts {
  // var is empty for let. expr is null for the three edge actions. Only the three node actions set
  // is_node and attr.
  std::string_view var;
  bool is_node = false;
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
  // Reached only for a kind outside the switch: it gives no variable, no expression and no
  // attribute.
  return {};
}

}  // namespace

graph::VarianceChange variance_change(const std::optional<ast::VarianceSpec>& spec) {
  if (!spec) return graph::VarianceChange::preserve();
  if (const auto* inc = spec->get_if<ast::VarianceSpec::Increase>()) {
    return graph::VarianceChange::increase(inc->factor);
  }
  if (const auto* dec = spec->get_if<ast::VarianceSpec::Decrease>()) {
    return graph::VarianceChange::decrease(dec->factor);
  }
  // A spec that is neither Increase nor Decrease also keeps the precision, the same as no spec.
  return graph::VarianceChange::preserve();
}

namespace {

// The change a node action (set_expectation, nudge, soft update) makes with
// its value v.
graph::AttrUpdate attr_update(const ActionStmt& action, double v) {
  // Called only for node actions. Any kind other than set_expectation or nudge is taken as a soft
  // update.
  switch (action.kind()) {
    case ActionStmt::Kind::SetExpectation:
      return graph::AttrUpdate::set_mean(v);
    case ActionStmt::Kind::NonBayesianNudge:
      return graph::AttrUpdate::nudge(v, variance_change(action.as<ActionStmt::NonBayesianNudge>().variance));
    default:
      break;
  }
  const auto& a = action.as<ActionStmt::SoftUpdate>();
  // A missing precision or count defaults to 1.0. For example, a soft update with value 3 and
  // neither clause gives soft(3, 1.0, 1.0).
  return graph::AttrUpdate::soft(v, a.precision.value_or(1.0), a.count.value_or(1.0));
}

}  // namespace

ResolvedActions::ResolvedActions(std::span<const ActionStmt> actions, const MatchLayout& layout,
                                 std::span<const NamedValue> globals,
                                 const graph::BeliefGraph& graph)
    : globals_(globals), node_count_(layout.node_names.size()) {
  // The let names set before each action, in the order the let list holds
  // them (a later let of a name keeps its place).
  std::vector<std::string_view> lets;
  steps_.reserve(actions.size());
  for (const ActionStmt& action : actions) {
    ActionParts p = parts(action);
    // A Step starts with no slot and no resolved value, and is filled below.
    Step step{&action, p.var, std::nullopt, std::nullopt, {}, {}};
    if (action.kind() != ActionStmt::Kind::Let) {
      // A lookup miss leaves slot empty. The unbound variable is reported by run, not here.
      step.slot = p.is_node ? position_of(layout.node_names, p.var) : position_of(layout.edge_names, p.var);
      // Recorded once each so that prefetch touches every node an action changes.
      if (p.is_node && step.slot) add_once(node_slots_, *step.slot);
    }
    if (p.expr != nullptr) {
      // lets holds only the names set by earlier actions. The let being resolved is added after
      // its own expression, so `let x = x + 1` with no earlier x resolves x as a global, node or
      // edge, or not at all.
      ExprScope scope{lets, globals, {layout.node_names.data(), layout.node_names.size()},
                      {layout.edge_names.data(), layout.edge_names.size()}};
      step.value.emplace(*p.expr, scope);
      for (std::uint32_t slot : step.value->mean_nodes()) add_once(node_slots_, slot);
      // Pushed in attrs() order, so reads[k] is the resolved form of attribute index k.
      for (std::string_view attr : step.value->attrs()) step.reads.push_back(graph.attr_ref(attr));
    }
    if (p.attr != nullptr) step.attr = graph.attr_ref(*p.attr);
    if (action.kind() == ActionStmt::Kind::Let) {
      std::string_view name = action.as<ActionStmt::Let>().name;
      // add_once keeps a repeated let name at the place of its first set.
      add_once(lets, name);
    }
    steps_.push_back(std::move(step));
  }
}

// Reads one match's row and let values; asks the graph as it stands (it
// changes between actions: no query cache).
struct ResolvedActions::Reader {
  const graph::BeliefGraph& graph;
  const MatchSet& matches;
  std::size_t match;
  const LetValues& locals;
  const Step* step = nullptr;  // the action whose expression is being evaluated

  graph::NodeId node(std::uint32_t slot) const { return matches.node(match, slot); }
  graph::EdgeId edge(std::uint32_t slot) const { return matches.edge(match, slot); }
  double local(std::uint32_t slot) const { return locals[slot].value; }
  // Needs step set to the action being evaluated (run's eval lambda sets it). The call gets that
  // action's resolved reads and call errors.
  ExecResult<double> call(const RuleCall& c, std::span<const double> args) const {
    const RuleCallEnv env{graph, nullptr, step->reads, step->value->call_errors()};
    return eval_rule_call(c, call_ids(c, *this), args, env);
  }
  // Action values never evaluate an exists site: every one fails.
  ExecResult<double> exists(const ExistsSite&) const { return util::fail(expr_eval::exists_not_evaluated_here()); }
};

ExecResult<void> ResolvedActions::run(graph::BeliefGraph& graph, const MatchSet& matches,
                                      std::size_t i, LetValues& locals) const {
  // Emptied so that let values from the previous match are never read.
  locals.clear();
  Reader reader{graph, matches, i, locals};
  for (const Step& step : steps_) {
    const ActionStmt& action = *step.action;
    auto eval = [&]() {
      // Set before each evaluation, so that a rule call inside this value sees this action's
      // reads.
      reader.step = &step;
      return step.value->eval(reader);
    };
    // The action's variable.
    auto node = [&]() -> ExecResult<graph::NodeId> {
      if (step.slot) return matches.node(i, *step.slot);
      // The variable is resolved before the value. An unbound variable therefore fails without
      // evaluating the expression and without changing the graph.
      return errors::fail(errors::Internal, expr_eval::msg::kUnknownNodeVar, step.var);
    };
    auto edge = [&]() -> ExecResult<graph::EdgeId> {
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
        NIVOREL_ASSIGN_OR_RETURN(graph::NodeId n, node());
        NIVOREL_ASSIGN_OR_RETURN(double v, eval());
        // The change is made in place, so the next action and the next match read the updated
        // value.
        NIVOREL_TRY(graph.update_attr_in_place(n, step.attr, attr_update(action, v)));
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
        // The confidence text is passed only when the delete action gives one.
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
  // Every action ran without error.
  return {};
}

void ResolvedActions::prefetch(const graph::BeliefGraph& graph, const MatchSet& matches,
                               std::size_t i, int stage) const {
  const graph::BeliefGraphInner& base = graph.base();
  for (std::uint32_t slot : node_slots_) {
    // Positions are taken in the base graph, where attribute updates are written.
    const std::uint32_t pos = base.node_position(matches.node(i, slot));
    if (stage == 0) {
      // Stage 0 brings in the node records. Any other stage brings in the attribute lists that
      // those records lead to.
      base.prefetch_node(pos);
    } else {
      base.prefetch_node_attrs(pos);
    }
  }
}

}  // namespace nivorel::engine::rule_exec
