/*
 * Defines the value members and equality of the evidence IR types.
 */
#include "ir/evidence/evidence_ir.hpp"

namespace nivorel::evidence {

NIVOREL_IR_DEFINE_VALUE_MEMBERS(ObserveStmtIR);
bool EvidenceIR::operator==(const EvidenceIR&) const = default;

}  // namespace nivorel::evidence
