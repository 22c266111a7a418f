// The executor of the standard road of a flow run (run_flow.hpp).
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>

#include "core/engine/errors.hpp"
#include "core/engine/flow_exec/flow_result.hpp"
#include "core/engine/flow_exec/lowered_evaluator.hpp"

namespace nivorel::engine {
class CompiledProgram;
}

namespace nivorel::engine::flow_exec {

// A flow executor.
class IrExecutionBackend {
 public:
  virtual ~IrExecutionBackend() = default;
  [[nodiscard]] virtual errors::ExecResult<FlowResult> run_flow_ir(const CompiledProgram& program,
                                                                   std::string_view flow_name,
                                                                   const FlowResult* prior) = 0;
};

// The standard road's executor: owns the cache of lowered expressions for
// one run, guarded by its mutex from the start to the end of the run. Made
// afresh for every run, so no cache outlives it.
class LoweredExecutionBackend final : public IrExecutionBackend {
 public:
  [[nodiscard]] errors::ExecResult<FlowResult> run_flow_ir(const CompiledProgram& program,
                                                           std::string_view flow_name,
                                                           const FlowResult* prior) override;

  const std::uint64_t metric_threshold = kMetricLoweringThreshold;
  const std::uint64_t prune_threshold = kPruneLoweringThreshold;

 private:
  std::mutex mutex_;
  LoweredExprState state_;
};

}  // namespace nivorel::engine::flow_exec
