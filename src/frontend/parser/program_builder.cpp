// Source text to program: the recognizer from the start rule `program`,
// then each top-level declaration handed to the builder of its kind.
#include <optional>
#include <string>
#include <vector>

#include "frontend/ast/program.hpp"
#include "frontend/parser/builders.hpp"
#include "frontend/parser/morvane_parser.hpp"
#include "frontend/parser/text_routines.hpp"

namespace nivorel::parser {
namespace {

template <class T>
bool append(BuildResult<T>&& built, std::vector<T>& list, std::optional<errors::FrontendError>& error) {
  if (!built) {
    error = std::move(built.error());
    return false;
  }
  list.push_back(std::move(*built));
  return true;
}

}  // namespace

BuildResult<ast::ProgramAst> parse_program(std::string_view source) {
  auto tree = MorvaneParser::parse(Rule::program, source);
  // A syntax error is reported as the recognizer renders it, unchanged.
  if (!tree) return util::fail(errors::FrontendError::parse(std::move(tree.error().rendered)));

  ast::ProgramAst program;
  std::optional<errors::FrontendError> error;
  for (Pair top : tree->top()) {
    for (Pair decl : top.inner()) {
      bool ok = true;
      switch (decl.rule()) {
        case Rule::schema_decl:
          ok = append(build_schema(decl), program.schemas, error);
          break;
        case Rule::belief_model_decl:
          ok = append(build_belief_model(decl, source), program.belief_models, error);
          break;
        case Rule::evidence_decl:
          ok = append(build_evidence(decl, source), program.evidences, error);
          break;
        case Rule::rule_decl:
          ok = append(build_rule(decl), program.rules, error);
          break;
        case Rule::flow_decl:
          ok = append(build_flow(decl), program.flows, error);
          break;
        default:
          break;  // the EOI pair
      }
      if (!ok) return util::fail(std::move(*error));
    }
  }
  return program;
}

}  // namespace nivorel::parser
