// The compile entry: source text to a shared, immutable compiled program.
#pragma once

#include <memory>
#include <string_view>

#include "core/engine/errors.hpp"

namespace nivorel {

namespace engine {
class CompiledProgram;
}

// What `compile` builds: parse_and_validate, then the checked tree becomes a
// shared, immutable engine::CompiledProgram (lowered and optimized once).
// The same errors as parse_and_validate. Pure; safe on any thread.
engine::errors::ExecResult<std::shared_ptr<const engine::CompiledProgram>> compile_program(
    std::string_view source);

}  // namespace nivorel
