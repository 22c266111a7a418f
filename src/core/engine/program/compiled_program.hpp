// A compiled program: the checked syntax tree, the optimized flows and rules
// that runs execute, the executable plan of every flow, and the name indexes
// that runs read. Built once by compile and immutable afterwards; every run,
// on any thread, shares it as std::shared_ptr<const CompiledProgram>.
// Everything is computed while it is built: nothing is filled in later, so
// concurrent readers need no lock.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/engine/metrics/metric_registry.hpp"
#include "core/engine/name_index.hpp"
#include "core/engine/program/flow_plan.hpp"
#include "frontend/ast/program.hpp"
#include "ir/program/program_ir.hpp"

namespace nivorel::engine {

class CompiledProgram {
  struct Token {};

 public:
  // Takes a validated tree; lowers and optimizes its flows and applied rules
  // once (the optimizer's result does not depend on which flow runs: it
  // keeps the rules that any flow applies), plans every flow and builds the
  // indexes.
  static std::shared_ptr<const CompiledProgram> build(ast::ProgramAst tree);

  CompiledProgram(Token, ast::ProgramAst tree);
  CompiledProgram(const CompiledProgram&) = delete;
  CompiledProgram& operator=(const CompiledProgram&) = delete;

  // The tree as compiled (five lists in source order).
  [[nodiscard]] const ast::ProgramAst& tree() const noexcept { return tree_; }

  // Reference form: the optimized flows and rules, exactly those of
  // optimize::optimize_program(ProgramIR::from(tree())) (flows in the order
  // of tree().flows; rules only those that some pipeline applies). Schemas,
  // belief models and evidence blocks are not kept here: the optimizer
  // leaves them as written, and runs read them from tree(). Runs read the
  // flows through their plans.
  [[nodiscard]] const program::ProgramIR& optimized() const noexcept { return optimized_; }

  // First declaration of a name in program order: what validation, the
  // evidence builder and the choice of the flow to run use. nullptr when no
  // declaration has the name.
  [[nodiscard]] const ast::Schema* first_schema(std::string_view name) const noexcept;
  [[nodiscard]] const ast::BeliefModel* first_belief_model(std::string_view name) const noexcept;
  [[nodiscard]] const ast::EvidenceDef* first_evidence(std::string_view name) const noexcept;
  [[nodiscard]] const ast::FlowDef* first_flow(std::string_view name) const noexcept;

  // The plan a run of `name` executes: that of the first flow of the name
  // (nullptr when none). flow_ir is the optimized flow it was made from.
  [[nodiscard]] const flow_exec::FlowPlan* flow_plan(std::string_view name) const noexcept;
  [[nodiscard]] const flow::FlowIR* flow_ir(std::string_view name) const noexcept;

  // Last declaration of a name: what from_evidence and the rule steps of a
  // plan use. Evidence blocks in tree form (the optimizer keeps them as
  // written). Rules are those some pipeline applies, so a rule no pipeline
  // applies is not found; `last_rule_def` is the optimized rule in tree
  // form, raised once here; `last_rule_ir` (reference form) the optimized
  // rule itself.
  [[nodiscard]] const ast::EvidenceDef* last_evidence_def(std::string_view name) const noexcept;
  [[nodiscard]] const rule::RuleIR* last_rule_ir(std::string_view name) const noexcept;
  [[nodiscard]] const ast::RuleDef* last_rule_def(std::string_view name) const noexcept;

  // The functions a flow-level metric expression may call.
  [[nodiscard]] const metrics::MetricRegistry& metric_registry() const noexcept { return registry_; }

 private:
  ast::ProgramAst tree_;
  program::ProgramIR optimized_;
  // Tree form of each optimized rule, position for position: the tree's
  // own rule when folding changed nothing, else a copy in raised_rules_.
  std::vector<const ast::RuleDef*> rule_defs_;
  std::vector<ast::RuleDef> raised_rules_;

  NameIndex first_schemas_;
  NameIndex first_belief_models_;
  NameIndex first_evidences_;
  NameIndex first_flows_;
  NameIndex last_evidences_;
  NameIndex last_rules_;

  // One plan per optimized flow, position for position.
  std::vector<flow_exec::FlowPlan> plans_;
  metrics::MetricRegistry registry_ = metrics::MetricRegistry::with_builtins();
};

}  // namespace nivorel::engine
