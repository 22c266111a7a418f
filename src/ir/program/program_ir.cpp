#include "ir/program/program_ir.hpp"

#include "ir/optimize/optimize.hpp"

namespace nivorel::program {

ProgramIR ProgramIR::optimized() const { return optimize::optimize_program(*this); }

}  // namespace nivorel::program
