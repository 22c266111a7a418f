#include "frontend/errors/frontend_error.hpp"

#include <string>

namespace nivorel::errors {

void ValidationContext::append_display(std::string& out) const {
  const auto quoted = [&out](const std::string& name) {
    out.push_back('\'');
    out += name;
    out.push_back('\'');
  };
  switch (kind()) {
    case Kind::BeliefModel:
      out += "belief_model ";
      quoted(as<BeliefModel>().model);
      return;
    case Kind::Evidence:
      out += "evidence ";
      quoted(as<Evidence>().evidence);
      return;
    case Kind::RuleWhere:
      out += "rule ";
      quoted(as<RuleWhere>().rule);
      out += " where clause";
      return;
    case Kind::RuleAction: {
      const auto& c = as<RuleAction>();
      out += "rule ";
      quoted(c.rule);
      out += " action ";
      quoted(c.action);
      return;
    }
    case Kind::FlowMetric: {
      const auto& c = as<FlowMetric>();
      out += "flow ";
      quoted(c.flow);
      out += " metric ";
      quoted(c.metric);
      return;
    }
    case Kind::PrunePredicate: {
      const auto& c = as<PrunePredicate>();
      out += "flow ";
      quoted(c.flow);
      out += " graph ";
      quoted(c.graph);
      out += " prune_edges ";
      out += c.edge_type;
      out += " predicate";
      return;
    }
  }
}

std::string ValidationContext::display() const {
  std::string out;
  append_display(out);
  return out;
}

void ValidationDiagnostic::append_display(std::string& out) const {
  out += "validation error";
  if (context) {
    out += " [";
    context->append_display(out);
    out.push_back(']');
  }
  out += ": ";
  out += message;
  if (span) {
    out += " (at ";
    out += std::to_string(span->start_line);
    out.push_back(':');
    out += std::to_string(span->start_col);
    out.push_back('-');
    out += std::to_string(span->end_line);
    out.push_back(':');
    out += std::to_string(span->end_col);
    out.push_back(')');
  }
}

std::string ValidationDiagnostic::display() const {
  std::string out;
  append_display(out);
  return out;
}

}  // namespace nivorel::errors
