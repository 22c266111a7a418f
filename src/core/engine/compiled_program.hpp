// A compiled program: the checked syntax tree, its optimized intermediate
// form and the name indexes that runs read. Built once by compile and
// immutable afterwards; every run, on any thread, shares it as
// std::shared_ptr<const CompiledProgram>. Everything is computed while it is
// built: nothing is filled in later, so concurrent readers need no lock.
#pragma once

#include <memory>
#include <string_view>

#include "core/engine/name_index.hpp"
#include "frontend/ast/program.hpp"
#include "ir/program/program_ir.hpp"

namespace nivorel::engine {

class CompiledProgram {
  struct Token {};

 public:
  // Takes a validated tree; lowers it, optimizes the whole lowered program
  // once (the optimizer's result does not depend on which flow runs: it
  // keeps the rules that any flow applies) and builds the indexes.
  static std::shared_ptr<const CompiledProgram> build(ast::ProgramAst tree);

  CompiledProgram(Token, ast::ProgramAst tree);
  CompiledProgram(const CompiledProgram&) = delete;
  CompiledProgram& operator=(const CompiledProgram&) = delete;

  // The tree as compiled (five lists in source order).
  [[nodiscard]] const ast::ProgramAst& tree() const noexcept { return tree_; }

  // The optimized intermediate form of the whole program, exactly what
  // optimize::optimize_program(ProgramIR::from(tree())) gives. Flows appear in the order of
  // tree().flows, evidence blocks in the order of tree().evidences; rules
  // are only those that some pipeline applies.
  [[nodiscard]] const program::ProgramIR& optimized() const noexcept { return optimized_; }

  // First declaration of a name in program order: what validation, the
  // evidence builder and the choice of the flow to run use. nullptr when no
  // declaration has the name.
  [[nodiscard]] const ast::Schema* first_schema(std::string_view name) const noexcept;
  [[nodiscard]] const ast::BeliefModel* first_belief_model(std::string_view name) const noexcept;
  [[nodiscard]] const ast::EvidenceDef* first_evidence(std::string_view name) const noexcept;
  [[nodiscard]] const ast::FlowDef* first_flow(std::string_view name) const noexcept;

  // The optimized form of the flow a run of `name` executes: the first flow
  // of that name (nullptr when none).
  [[nodiscard]] const flow::FlowIR* flow_ir(std::string_view name) const noexcept;

  // Last declaration of a name: what the flow driver's indexes of evidence
  // blocks and rules keep. Evidence blocks are the optimized program's (the
  // optimizer copies them unchanged); `last_evidence_def` is the tree form
  // of the same block, which is what raising it gives. Rules are the
  // optimized program's, so a rule that no pipeline applies is not found;
  // `last_rule_def` is the optimized rule raised to tree form, done once
  // here rather than on every run.
  [[nodiscard]] const ::nivorel::evidence::EvidenceIR* last_evidence_ir(std::string_view name) const noexcept;
  [[nodiscard]] const ast::EvidenceDef* last_evidence_def(std::string_view name) const noexcept;
  [[nodiscard]] const rule::RuleIR* last_rule_ir(std::string_view name) const noexcept;
  [[nodiscard]] const ast::RuleDef* last_rule_def(std::string_view name) const noexcept;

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
};

}  // namespace nivorel::engine
