// The graph of a from_evidence expression on the standard road: built from
// the program's own evidence blocks.
#pragma once

#include <string_view>

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"

namespace nivorel::engine {
class CompiledProgram;
}

namespace nivorel::engine::flow_exec {

// The graph of the program's evidence block `name` (last declaration of the
// name) built against the program's models and schemas. Internal "unknown
// evidence '{}'" when the program has no block of the name.
[[nodiscard]] errors::ExecResult<graph::BeliefGraph> build_program_evidence_graph(
    std::string_view name, const CompiledProgram& program);

}  // namespace nivorel::engine::flow_exec
