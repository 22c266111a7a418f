// The optimizer applied once, when a program is compiled, to its lowered
// form before any flow runs: folds literal sub-expressions, simplifies pipelines, propagates
// constant metrics into the later metrics of their flow, and drops the
// rules that no pipeline applies.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "ir/optimize/fold.hpp"
#include "ir/program/program_ir.hpp"

namespace nivorel::optimize {

// A new, optimized program; `program` is left untouched. Cannot fail.
program::ProgramIR optimize_program(const program::ProgramIR& program);

// The flows and rules of optimize_program(ProgramIR::from(tree)), without
// ever holding the whole lowered program: each flow and rule is lowered just
// before it is optimized, and a rule that no pipeline applies is never
// lowered. Schemas, belief models and evidence blocks are left empty: the
// optimizer copies them unchanged, so their tree form serves every reader.
program::ProgramIR lower_and_optimize(const ast::ProgramAst& tree);

// Pipeline steps simplified: an empty ruleset goes, a ruleset of one rule
// becomes that rule, a prune step whose predicate is constantly false goes
// and one whose predicate is constantly true gets the predicate `true`.
std::vector<flow::TransformIR> optimize_transforms(const std::vector<flow::TransformIR>& transforms);

// Every rule name that an apply_rule or apply_ruleset step of any pipeline
// of any flow names.
std::set<std::string, std::less<>> referenced_rule_names(const std::vector<flow::FlowIR>& flows);

// Removes in place every rule whose name is not in `referenced`, keeping
// the order of the rest.
void eliminate_unreferenced_rules(std::vector<rule::RuleIR>& rules,
                                  const std::set<std::string, std::less<>>& referenced);

}  // namespace nivorel::optimize
