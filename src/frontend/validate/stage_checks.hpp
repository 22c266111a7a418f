// The check of one declaration per stage, in the order validation runs them.
#pragma once

#include <optional>

#include "frontend/ast/program.hpp"
#include "frontend/validate/common.hpp"
#include "frontend/validate/source_map.hpp"

namespace nivorel::validate {

CheckResult check_belief_model(const ast::ProgramAst& program, const ast::BeliefModel& model,
                               std::optional<errors::SourceRange> span);
CheckResult check_evidence(const ast::ProgramAst& program, const ast::EvidenceDef& evidence,
                           std::optional<errors::SourceRange> span);
// `entry` is the rule's source entry, or nullptr when there is none.
CheckResult check_rule(const ast::RuleDef& rule, const RuleSourceEntry* entry);
// `entry` is the flow's source entry, or nullptr when there is none.
CheckResult check_flow(const ast::FlowDef& flow, const FlowSourceEntry* entry);

// The parameter checks of a Gaussian posterior; `subject` opens every message.
CheckResult validate_gaussian_params(std::string_view subject, const ast::PosteriorParams& params,
                                     const errors::ValidationContext& context,
                                     std::optional<errors::SourceRange> span);

// First declaration of a name in program order, or nullptr.
const ast::Schema* find_schema(const ast::ProgramAst& program, std::string_view name);
const ast::BeliefModel* find_belief_model(const ast::ProgramAst& program, std::string_view name);

}  // namespace nivorel::validate
