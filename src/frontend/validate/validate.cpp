/*
 * Runs the per-declaration checks in a fixed order (belief models, evidence blocks, rules, flows),
 * each kind in program order, and stops at the first failure. The n-th item of a kind is paired
 * with the n-th source-map entry of that kind. When the map is absent or shorter than the list,
 * that check gets no span.
 */
#include "frontend/validate/validate.hpp"

#include "frontend/validate/stage_checks.hpp"

namespace nivorel::validate {

namespace {

// Belief-model and evidence checks take an optional range by value, so the entry is copied out.
// The result is nullopt when `list` is null or `index` is past its end.
template <class T>
std::optional<T> optional_at(const std::vector<T>* list, std::size_t index) {
  if (const T* e = entry_at(list, index)) return *e;
  return std::nullopt;
}

}  // namespace

// Returns the first schema whose name matches, so a later duplicate is never found. The pointer
// refers into `program.schemas` and stays valid only while that vector is unchanged.
const ast::Schema* find_schema(const ast::ProgramAst& program, std::string_view name) {
  for (const ast::Schema& s : program.schemas) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const ast::BeliefModel* find_belief_model(const ast::ProgramAst& program, std::string_view name) {
  for (const ast::BeliefModel& m : program.belief_models) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// With a null `map`, every check receives no span or a nullptr entry and still runs. A failing
// result is returned as is, so later declarations are not checked.
CheckResult validate_program_internal(const ast::ProgramAst& program, const ValidationSourceMap* map) {
  for (std::size_t i = 0; i < program.belief_models.size(); ++i) {
    auto span = optional_at(map ? &map->belief_model_spans : nullptr, i);
    if (CheckResult r = check_belief_model(program, program.belief_models[i], span); !r) return r;
  }
  for (std::size_t i = 0; i < program.evidences.size(); ++i) {
    auto span = optional_at(map ? &map->evidence_spans : nullptr, i);
    if (CheckResult r = check_evidence(program, program.evidences[i], span); !r) return r;
  }
  for (std::size_t i = 0; i < program.rules.size(); ++i) {
    const RuleSourceEntry* entry = entry_at(map ? &map->rule_entries : nullptr, i);
    if (CheckResult r = check_rule(program.rules[i], entry); !r) return r;
  }
  for (std::size_t i = 0; i < program.flows.size(); ++i) {
    const FlowSourceEntry* entry = entry_at(map ? &map->flow_entries : nullptr, i);
    if (CheckResult r = check_flow(program.flows[i], entry); !r) return r;
  }
  return {};
}

}  // namespace nivorel::validate
