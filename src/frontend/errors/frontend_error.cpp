/*
 * Renders validation contexts and diagnostics as text by appending formatted pieces to a caller's
 * string, with display() wrapping append_display() around a fresh string.
 */
#include "frontend/errors/frontend_error.hpp"

#include <string>

#include "frontend/errors/messages.hpp"

namespace nivorel::errors {

// Each case returns the void result of util::format_to, so one message is appended per context
// kind, filled with that kind's fields.
void ValidationContext::append_display(std::string& out) const {
  switch (kind()) {
    case Kind::BeliefModel:
      return util::format_to(out, msg::kContextBeliefModel, as<BeliefModel>().model);
    case Kind::Evidence:
      return util::format_to(out, msg::kContextEvidence, as<Evidence>().evidence);
    case Kind::RuleWhere:
      return util::format_to(out, msg::kContextRuleWhere, as<RuleWhere>().rule);
    case Kind::RuleAction: {
      const auto& c = as<RuleAction>();
      return util::format_to(out, msg::kContextRuleAction, c.rule, c.action);
    }
    case Kind::FlowMetric: {
      const auto& c = as<FlowMetric>();
      return util::format_to(out, msg::kContextFlowMetric, c.flow, c.metric);
    }
    case Kind::PrunePredicate: {
      const auto& c = as<PrunePredicate>();
      return util::format_to(out, msg::kContextPrunePredicate, c.flow, c.graph, c.edge_type);
    }
  }
}

std::string ValidationContext::display() const {
  std::string out;
  append_display(out);
  return out;
}

// The output is built in a fixed order: the start text, then the bracketed context if one is set,
// then the message, then the span's four coordinates if a span is present.
void ValidationDiagnostic::append_display(std::string& out) const {
  util::format_to(out, msg::kDiagnosticStart);
  if (context) {
    util::format_to(out, msg::kContextOpen);
    context->append_display(out);
    util::format_to(out, msg::kContextClose);
  }
  util::format_to(out, msg::kDiagnosticText, message);
  if (span) {
    util::format_to(out, msg::kDiagnosticSpan, span->start_line, span->start_col, span->end_line,
                    span->end_col);
  }
}

std::string ValidationDiagnostic::display() const {
  std::string out;
  append_display(out);
  return out;
}

}  // namespace nivorel::errors
