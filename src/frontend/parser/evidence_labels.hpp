// Reading node labels and precision annotations, shared by the evidence
// builder's statement and group steps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "frontend/parser/builders.hpp"
#include "frontend/parser/pairs.hpp"
#include "util/message.hpp"

namespace nivorel::parser {

// The label a label token gives: an `ident` or `number` as written, a
// `string` with its quotes removed; a `node_label` pair stands for its one
// inner pair (`empty_message` when it has none). Any other kind fails with
// `invalid_template`, filled with the kind's name.
BuildResult<std::string> read_label(Pair pair, util::Message<0> empty_message,
                                    util::Message<1> invalid_template);

// The value of a `precision_annot` pair; its name must be exactly
// "precision", else the error holds `context_message`.
BuildResult<double> read_precision(Pair annot, util::Message<0> context_message);

}  // namespace nivorel::parser
