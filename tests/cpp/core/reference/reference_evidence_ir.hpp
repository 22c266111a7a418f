// Building the graph of an evidence block given in intermediate form, as a
// reference for the engine's tree-form entry: the block is raised to tree
// form and built against the program's models and schemas, which must give
// the same graph or the same error as building the block as written.
#pragma once

#include "core/engine/errors.hpp"
#include "core/engine/graph/belief_graph.hpp"
#include "ir/evidence/evidence_ir.hpp"
#include "ir/program/program_ir.hpp"

namespace nivorel::engine::evidence::reference {

[[nodiscard]] errors::ExecResult<graph::BeliefGraph> build_graph_from_evidence_ir(
    const ::nivorel::evidence::EvidenceIR& evidence, const program::ProgramIR& program);

}  // namespace nivorel::engine::evidence::reference
