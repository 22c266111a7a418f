// A whole program in the intermediate form that flows execute. Schemas and
// belief models are the syntax tree's own values, copied.
#pragma once

#include <vector>

#include "frontend/ast/program.hpp"
#include "ir/evidence/evidence_ir.hpp"
#include "ir/flow/flow_ir.hpp"
#include "ir/rule/rule_ir.hpp"
#include "util/clonable.hpp"

namespace nivorel::program {

struct ProgramIR : util::Clonable<ProgramIR> {
  std::vector<ast::Schema> schemas;
  std::vector<ast::BeliefModel> belief_models;
  std::vector<evidence::EvidenceIR> evidences;
  std::vector<rule::RuleIR> rules;
  std::vector<flow::FlowIR> flows;

  bool operator==(const ProgramIR&) const;  // defined out of line

  // Copies schemas and belief models, lowers evidence, rules and flows, each
  // list element by element in order. Cannot fail.
  static ProgramIR from(const ast::ProgramAst& tree);

};

}  // namespace nivorel::program
