// The apply_rule and apply_ruleset steps: each rule runs on the graph the
// previous one produced, with the flow's imported metrics as its globals,
// and leaves one audit record.
#include <utility>

#include "core/engine/flow_exec/driver_messages.hpp"
#include "core/engine/flow_exec/transform_steps.hpp"
#include "core/engine/rule_exec/pass/rule_pass.hpp"

namespace nivorel::engine::flow_exec {
namespace {

// Runs one rule on `graph` with the flow's imported metrics as globals and the run's shared degree
// counts. It appends one audit record with the flow name, the graph name and `label`, then returns
// the rule's output graph. A failing rule returns its error before anything is appended, so the
// log holds only rules that completed.
errors::ExecResult<graph::BeliefGraph> run_and_record(const ast::RuleDef& rule,
                                                      graph::BeliefGraph graph,
                                                      ApplyContext& context, std::string label) {
  NIVOREL_ASSIGN_OR_RETURN(
      auto ran, rule_exec::run_rule_with_globals_audit(std::move(graph), rule, context.globals, context.degrees));
  context.result.intervention_audit.push_back(InterventionAuditEvent{
      std::string(context.flow_name), std::string(context.graph_name), std::move(label),
      std::move(ran.audit)});
  return std::move(ran.graph);
}

}  // namespace

errors::ExecResult<graph::BeliefGraph> apply_rule(const flow::TransformIR::ApplyRule& step,
                                                  const ast::RuleDef* rule,
                                                  graph::BeliefGraph graph,
                                                  ApplyContext& context) {
  // A null pointer means the step's rule name did not resolve; the error names step.rule.
  if (rule == nullptr)
    return errors::fail(errors::Internal, msg::kUnknownRule, step.rule);
  // The label carries the step's position in its pipeline: position 2 gives apply_rule#2.
  return run_and_record(*rule, std::move(graph), context,
                        util::format(msg::kApplyRuleLabel, context.position));
}

errors::ExecResult<graph::BeliefGraph> apply_ruleset(const flow::TransformIR::ApplyRuleset& step,
                                                     std::span<const ast::RuleDef* const> rules,
                                                     graph::BeliefGraph graph,
                                                     ApplyContext& context) {
  graph::BeliefGraph current = std::move(graph);
  // `rules` is indexed with the same j as step.rules, so it must hold at least as many entries.
  // Each rule takes the previous rule's output; step position 3 and j = 1 give apply_ruleset#3[1].
  for (std::size_t j = 0; j < step.rules.size(); ++j) {
    const ast::RuleDef* rule = rules[j];
    // The first unresolved rule stops the ruleset, but the rules before it have already run and
    // left their audit records in context.result.
    if (rule == nullptr)
      return errors::fail(errors::Internal, msg::kUnknownRuleInRuleset, step.rules[j]);
    NIVOREL_ASSIGN_OR_RETURN(
        current, run_and_record(*rule, std::move(current), context,
                                util::format(msg::kApplyRulesetLabel, context.position, j)));
  }
  return current;
}

}  // namespace nivorel::engine::flow_exec
