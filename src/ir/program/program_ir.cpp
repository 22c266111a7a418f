/*
 * Builds a program's intermediate form from its syntax tree and gives it memberwise equality.
 * Schemas and belief models are copied; evidence, rules and flows are lowered one element at a
 * time, in order.
 */
#include "ir/program/program_ir.hpp"

namespace nivorel::program {

bool ProgramIR::operator==(const ProgramIR&) const = default;

ProgramIR ProgramIR::from(const ast::ProgramAst& tree) {
  ProgramIR p;
  p.schemas = tree.schemas;
  p.belief_models = tree.belief_models;
  // Each list is sized in advance, so pushing the lowered elements never reallocates.
  p.evidences.reserve(tree.evidences.size());
  for (const auto& e : tree.evidences) p.evidences.push_back(evidence::EvidenceIR::from(e));
  p.rules.reserve(tree.rules.size());
  for (const auto& r : tree.rules) p.rules.push_back(rule::RuleIR::from(r));
  p.flows.reserve(tree.flows.size());
  for (const auto& f : tree.flows) p.flows.push_back(flow::FlowIR::from(f));
  return p;
}

}  // namespace nivorel::program
