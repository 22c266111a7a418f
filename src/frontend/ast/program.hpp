// A parsed program: five lists of declarations, each in source order. Built
// once by the tree builder, then held read-only behind
// std::shared_ptr<const ProgramAst> and shared by every later stage.
#pragma once

#include <vector>

#include "frontend/ast/evidence.hpp"
#include "frontend/ast/flow.hpp"
#include "frontend/ast/rule.hpp"
#include "frontend/ast/schema.hpp"

namespace nivorel::ast {

struct ProgramAst {
  std::vector<Schema> schemas;
  std::vector<BeliefModel> belief_models;
  std::vector<EvidenceDef> evidences;
  std::vector<RuleDef> rules;
  std::vector<FlowDef> flows;
  bool operator==(const ProgramAst&) const = default;
};

}  // namespace nivorel::ast
