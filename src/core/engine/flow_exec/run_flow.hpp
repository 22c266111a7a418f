// Running one named flow of a compiled program from start to end: take the
// plan of the flow (the first of its name), build each graph in the plan's
// order (or fail with the plan's ordering error), compute the metrics and
// metric exports, export the graphs. The first failure ends the run and
// nothing of it is returned.
//
// Two roads run the same plan, made from the program's optimized form (so
// the positions in audit and diagnostic labels count optimized pipeline
// steps), and differ only in how a from_evidence graph is built:
//   - run_flow: from the program's evidence blocks;
//   - run_flow_with_builder: by the caller's builder, given the tree form of
//     the block each from_evidence graph names.
// Both give the same result when the builder builds blocks as the program
// would.
//
// Threads: a run reads the shared program and the prior and changes
// neither; everything it changes is its own, and it keeps no state that
// outlives it or needs a lock. Any number of threads may run flows of one
// program at once.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "core/engine/errors.hpp"
#include "core/engine/flow_exec/flow_result.hpp"
#include "frontend/ast/evidence.hpp"

namespace nivorel::engine {
class CompiledProgram;
}

namespace nivorel::engine::flow_exec {

// The caller's way of building the graph of an evidence block: called once
// per from_evidence graph of the flow, on the running thread, with the
// block (last declaration of the name) in tree form; borrowed for the run.
using EvidenceGraphBuilder =
    std::function<errors::ExecResult<graph::BeliefGraph>(const ast::EvidenceDef&)>;

// The standard road. `prior` (may be null) is the result of an earlier run:
// from_graph reads its exported graphs and snapshots, metric imports read
// its metric exports, which are also copied into the new result under the
// flow's own.
[[nodiscard]] errors::ExecResult<FlowResult> run_flow(const CompiledProgram& program,
                                                      std::string_view flow_name,
                                                      const FlowResult* prior = nullptr);
[[nodiscard]] errors::ExecResult<FlowResult> run_flow(
    const std::shared_ptr<const CompiledProgram>& program, std::string_view flow_name,
    const FlowResult* prior = nullptr);

// The builder road. The builder's errors pass through unchanged; an
// evidence name the program does not declare fails without calling it.
[[nodiscard]] errors::ExecResult<FlowResult> run_flow_with_builder(
    const CompiledProgram& program, std::string_view flow_name,
    const EvidenceGraphBuilder& builder, const FlowResult* prior = nullptr);
[[nodiscard]] errors::ExecResult<FlowResult> run_flow_with_builder(
    const std::shared_ptr<const CompiledProgram>& program, std::string_view flow_name,
    const EvidenceGraphBuilder& builder, const FlowResult* prior = nullptr);

}  // namespace nivorel::engine::flow_exec
