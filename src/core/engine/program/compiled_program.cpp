#include "core/engine/program/compiled_program.hpp"

#include <utility>

#include "ir/optimize/optimize.hpp"

namespace nivorel::engine {
namespace {

// The declaration the index keeps for `name`, or nullptr.
template <class List>
auto lookup(const NameIndex& index, const List& list, std::string_view name) noexcept
    -> decltype(&list[0]) {
  const auto position = index.find(name);
  return position ? &list[*position] : nullptr;
}

}  // namespace

std::shared_ptr<const CompiledProgram> CompiledProgram::build(ast::ProgramAst tree) {
  return std::make_shared<const CompiledProgram>(Token{}, std::move(tree));
}

CompiledProgram::CompiledProgram(Token, ast::ProgramAst tree)
    : tree_(std::move(tree)), optimized_(optimize::lower_and_optimize(tree_)) {
  // The optimized rules are the tree's rules that some pipeline applies, in
  // order, so each one's source is the next tree rule of the same name. A
  // rule that folding left as it was raises to its source: that is shared
  // rather than copied (a rule can be as large as the source text).
  // Reserved up front: the pointers into raised_rules_ must stay valid.
  raised_rules_.reserve(optimized_.rules.size());
  rule_defs_.reserve(optimized_.rules.size());
  std::size_t next_source = 0;
  for (const auto& rule : optimized_.rules) {
    while (next_source < tree_.rules.size() && tree_.rules[next_source].name != rule.name) ++next_source;
    const ast::RuleDef* source = next_source < tree_.rules.size() ? &tree_.rules[next_source++] : nullptr;
    if (source != nullptr && rule.raises_to(*source)) {
      rule_defs_.push_back(source);
    } else {
      rule_defs_.push_back(&raised_rules_.emplace_back(rule.to_ast()));
    }
  }
  first_schemas_ = NameIndex(tree_.schemas, KeepDeclaration::First);
  first_belief_models_ = NameIndex(tree_.belief_models, KeepDeclaration::First);
  first_evidences_ = NameIndex(tree_.evidences, KeepDeclaration::First);
  first_flows_ = NameIndex(tree_.flows, KeepDeclaration::First);
  last_evidences_ = NameIndex(tree_.evidences, KeepDeclaration::Last);
  last_rules_ = NameIndex(optimized_.rules, KeepDeclaration::Last);

  // Last: a plan resolves rule names through the index above.
  const flow_exec::RuleLookup rules = [this](std::string_view name) { return last_rule_def(name); };
  plans_.reserve(optimized_.flows.size());
  for (const flow::FlowIR& flow : optimized_.flows) plans_.push_back(flow_exec::build_flow_plan(flow, rules));
}

const ast::Schema* CompiledProgram::first_schema(std::string_view name) const noexcept {
  return lookup(first_schemas_, tree_.schemas, name);
}

const ast::BeliefModel* CompiledProgram::first_belief_model(std::string_view name) const noexcept {
  return lookup(first_belief_models_, tree_.belief_models, name);
}

const ast::EvidenceDef* CompiledProgram::first_evidence(std::string_view name) const noexcept {
  return lookup(first_evidences_, tree_.evidences, name);
}

const ast::FlowDef* CompiledProgram::first_flow(std::string_view name) const noexcept {
  return lookup(first_flows_, tree_.flows, name);
}

const flow_exec::FlowPlan* CompiledProgram::flow_plan(std::string_view name) const noexcept {
  // The optimizer keeps the flows position for position.
  return lookup(first_flows_, plans_, name);
}

const flow::FlowIR* CompiledProgram::flow_ir(std::string_view name) const noexcept {
  return lookup(first_flows_, optimized_.flows, name);
}

const ast::EvidenceDef* CompiledProgram::last_evidence_def(std::string_view name) const noexcept {
  return lookup(last_evidences_, tree_.evidences, name);
}

const rule::RuleIR* CompiledProgram::last_rule_ir(std::string_view name) const noexcept {
  return lookup(last_rules_, optimized_.rules, name);
}

const ast::RuleDef* CompiledProgram::last_rule_def(std::string_view name) const noexcept {
  const auto position = last_rules_.find(name);
  return position ? rule_defs_[*position] : nullptr;
}

}  // namespace nivorel::engine
