#include "core/engine/rule_exec/resolved_actions.hpp"

#include <string_view>

#include "core/engine/expr_eval/expr_eval.hpp"
#include "core/engine/rule_exec/rule_pass.hpp"
#include "core/engine/rule_exec/slot_lists.hpp"

namespace nivorel::engine::rule_exec {
namespace {

using ast::ActionStmt;
using errors::ExecResult;

// The action's variable and expression, whatever its kind.
struct ActionParts {
  std::string_view var;
  bool is_node = false;
  const ast::ExprAst* expr = nullptr;
};
ActionParts parts(const ActionStmt& action) {
  switch (action.kind()) {
    case ActionStmt::Kind::Let:
      return {{}, false, &action.as<ActionStmt::Let>().expr};
    case ActionStmt::Kind::SetExpectation: {
      const auto& a = action.as<ActionStmt::SetExpectation>();
      return {a.node_var, true, &a.expr};
    }
    case ActionStmt::Kind::NonBayesianNudge: {
      const auto& a = action.as<ActionStmt::NonBayesianNudge>();
      return {a.node_var, true, &a.expr};
    }
    case ActionStmt::Kind::SoftUpdate: {
      const auto& a = action.as<ActionStmt::SoftUpdate>();
      return {a.node_var, true, &a.expr};
    }
    case ActionStmt::Kind::ForceAbsent:
      return {action.as<ActionStmt::ForceAbsent>().edge_var, false, nullptr};
    case ActionStmt::Kind::Delete:
      return {action.as<ActionStmt::Delete>().edge_var, false, nullptr};
    case ActionStmt::Kind::Suppress:
      return {action.as<ActionStmt::Suppress>().edge_var, false, nullptr};
  }
  return {};
}

// The attribute a node action changes; nullptr for the other kinds.
const std::string* changed_attr(const ActionStmt& action) {
  switch (action.kind()) {
    case ActionStmt::Kind::SetExpectation: return &action.as<ActionStmt::SetExpectation>().attr;
    case ActionStmt::Kind::NonBayesianNudge: return &action.as<ActionStmt::NonBayesianNudge>().attr;
    case ActionStmt::Kind::SoftUpdate: return &action.as<ActionStmt::SoftUpdate>().attr;
    default: return nullptr;
  }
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
  return graph::VarianceChange::preserve();
}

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
    Step step{&action, std::nullopt, std::nullopt, {}, {}};
    if (action.kind() != ActionStmt::Kind::Let) {
      step.slot = p.is_node ? position_of(layout.node_names, p.var) : position_of(layout.edge_names, p.var);
      if (p.is_node && step.slot) add_once(node_slots_, *step.slot);
    }
    if (p.expr != nullptr) {
      ExprScope scope{lets, globals, {layout.node_names.data(), layout.node_names.size()},
                      {layout.edge_names.data(), layout.edge_names.size()}};
      step.value.emplace(*p.expr, scope);
      for (std::uint32_t slot : step.value->mean_nodes()) add_once(node_slots_, slot);
      for (std::string_view attr : step.value->attrs()) step.reads.push_back(graph.attr_ref(attr));
    }
    if (const std::string* attr = changed_attr(action)) step.attr = graph.attr_ref(*attr);
    if (action.kind() == ActionStmt::Kind::Let) {
      std::string_view name = action.as<ActionStmt::Let>().name;
      add_once(lets, name);
    }
    steps_.push_back(std::move(step));
  }
}

// Reads one match's row and let values; asks the graph as it stands.
struct ResolvedActions::Reader {
  const ResolvedActions& self;
  const graph::BeliefGraph& graph;
  const MatchSet& matches;
  std::size_t match;
  const LetValues& locals;
  const Step* step = nullptr;  // the action whose expression is being evaluated
  std::optional<MatchBindings> bindings{};

  graph::NodeId node(std::uint32_t slot) const { return matches.node(match, slot); }
  graph::EdgeId edge(std::uint32_t slot) const { return matches.edge(match, slot); }
  double local(std::uint32_t slot) const { return locals[slot].value; }
  ExecResult<double> mean(std::uint32_t attr, graph::NodeId id) const {
    return graph.expectation(id, step->reads[attr]);
  }
  ExecResult<double> edge_prob(graph::EdgeId id) const { return graph.prob_mean(id); }
  const MatchBindings& named() {
    if (!bindings) bindings = matches.bindings(match);
    return *bindings;
  }
  RuleExprContext context() { return named().context(locals, self.globals_); }
  ExecResult<double> tree(const ast::ExprAst& e) {
    const RuleExprContext ctx = context();
    return expr_eval::eval_expr_core(e, graph, ctx);
  }
};

ExecResult<void> ResolvedActions::run(graph::BeliefGraph& graph, const MatchSet& matches,
                                      std::size_t i, LetValues& locals) const {
  locals.clear();
  Reader reader{*this, graph, matches, i, locals};
  for (const Step& step : steps_) {
    const ActionStmt& action = *step.action;
    auto eval = [&]() {
      reader.step = &step;
      return step.value->eval(reader);
    };
    auto node = [&](std::string_view name) -> ExecResult<graph::NodeId> {
      if (step.slot) return matches.node(i, *step.slot);
      return reader.context().resolve_node_var(name);  // its error
    };
    auto edge = [&](std::string_view name) -> ExecResult<graph::EdgeId> {
      if (step.slot) return matches.edge(i, *step.slot);
      return reader.context().resolve_edge_var(name);
    };
    switch (action.kind()) {
      case ActionStmt::Kind::Let: {
        NIVOREL_ASSIGN_OR_RETURN(double v, eval());
        locals.set(action.as<ActionStmt::Let>().name, v);
        break;
      }
      case ActionStmt::Kind::SetExpectation: {
        const auto& a = action.as<ActionStmt::SetExpectation>();
        NIVOREL_ASSIGN_OR_RETURN(graph::NodeId n, node(a.node_var));
        NIVOREL_ASSIGN_OR_RETURN(double v, eval());
        NIVOREL_TRY(graph.update_attr_in_place(n, step.attr, graph::AttrUpdate::set_mean(v)));
        break;
      }
      case ActionStmt::Kind::ForceAbsent: {
        NIVOREL_ASSIGN_OR_RETURN(graph::EdgeId e, edge(action.as<ActionStmt::ForceAbsent>().edge_var));
        NIVOREL_TRY(graph.force_absent(e));
        break;
      }
      case ActionStmt::Kind::NonBayesianNudge: {
        const auto& a = action.as<ActionStmt::NonBayesianNudge>();
        NIVOREL_ASSIGN_OR_RETURN(graph::NodeId n, node(a.node_var));
        NIVOREL_ASSIGN_OR_RETURN(double v, eval());
        NIVOREL_TRY(graph.update_attr_in_place(
            n, step.attr, graph::AttrUpdate::nudge(v, variance_change(a.variance))));
        break;
      }
      case ActionStmt::Kind::SoftUpdate: {
        const auto& a = action.as<ActionStmt::SoftUpdate>();
        NIVOREL_ASSIGN_OR_RETURN(graph::NodeId n, node(a.node_var));
        NIVOREL_ASSIGN_OR_RETURN(double v, eval());
        NIVOREL_TRY(graph.update_attr_in_place(
            n, step.attr,
            graph::AttrUpdate::soft(v, a.precision.value_or(1.0), a.count.value_or(1.0))));
        break;
      }
      case ActionStmt::Kind::Delete: {
        const auto& a = action.as<ActionStmt::Delete>();
        NIVOREL_ASSIGN_OR_RETURN(graph::EdgeId e, edge(a.edge_var));
        std::optional<std::string_view> confidence;
        if (a.confidence) confidence = *a.confidence;
        NIVOREL_TRY(graph.delete_edge(e, confidence));
        break;
      }
      case ActionStmt::Kind::Suppress: {
        const auto& a = action.as<ActionStmt::Suppress>();
        NIVOREL_ASSIGN_OR_RETURN(graph::EdgeId e, edge(a.edge_var));
        NIVOREL_TRY(graph.suppress_edge(e, a.weight));
        break;
      }
    }
  }
  return {};
}

void ResolvedActions::prefetch(const graph::BeliefGraph& graph, const MatchSet& matches,
                               std::size_t i, int stage) const {
  const graph::BeliefGraphInner& base = graph.base();
  for (std::uint32_t slot : node_slots_) {
    const std::uint32_t pos = base.node_position(matches.node(i, slot));
    if (stage == 0) {
      base.prefetch_node(pos);
    } else {
      base.prefetch_node_attrs(pos);
    }
  }
}

}  // namespace nivorel::engine::rule_exec
