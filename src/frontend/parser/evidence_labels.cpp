/*
 * Turns label and precision-annotation pairs into values, taking the error messages from the
 * caller so each statement kind reports its own wording.
 */
#include "frontend/parser/evidence_labels.hpp"

#include "frontend/parser/decl_messages.hpp"
#include "frontend/parser/text_routines.hpp"

namespace nivorel::parser {

BuildResult<std::string> read_label(Pair pair, util::Message<0> empty_message,
                                    util::Message<1> invalid_template) {
  // Only one node_label wrapper is removed: its first inner pair is used, and if that is itself a
  // node_label it reaches the default case and fails.
  if (pair.rule() == Rule::node_label) {
    if (pair.inner().empty()) return util::fail(build_error(util::format(empty_message)));
    pair = *pair.inner().begin();
  }
  switch (pair.rule()) {
    case Rule::ident:
    case Rule::number:
      // A number label keeps its characters: 007 stays 007.
      return std::string(pair.text());
    case Rule::string:
      return unquote_string(pair.text());
    default:
      return util::fail(build_error(util::format(invalid_template, rule_name(pair.rule()))));
  }
}

BuildResult<double> read_precision(Pair annot, util::Message<0> context_message) {
  auto inner = annot.inner();
  auto it = inner.begin();
  if (it == inner.end()) return util::fail(build_error(util::format(msg::kMissingPrecisionName)));
  Pair name = *it;
  ++it;
  if (it == inner.end()) return util::fail(build_error(util::format(msg::kMissingPrecisionValue)));
  // The value is parsed before the name is checked, so a bad number reports its parse error even
  // when the name is also wrong.
  NIVOREL_ASSIGN_OR_RETURN(auto value, parse_number((*it).text()));
  if (name.text() != "precision") return util::fail(build_error(util::format(context_message)));
  return value;
}

}  // namespace nivorel::parser
