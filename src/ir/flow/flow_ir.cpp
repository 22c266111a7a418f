/*
 * Defines once the copy, move, destruction and equality members the flow header only declares, so
 * the nested variants instantiate here alone.
 */
#include "ir/flow/flow_ir.hpp"

namespace nivorel::flow {

NIVOREL_IR_DEFINE_VALUE_MEMBERS(TransformIR);
NIVOREL_IR_DEFINE_VALUE_MEMBERS(GraphExprIR);
bool GraphDefIR::operator==(const GraphDefIR&) const = default;
bool MetricDefIR::operator==(const MetricDefIR&) const = default;
bool FlowIR::operator==(const FlowIR&) const = default;

}  // namespace nivorel::flow
