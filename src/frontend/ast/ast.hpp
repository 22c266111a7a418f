// All syntax-tree types and their printed form.
#pragma once

#include "frontend/ast/box.hpp"          // IWYU pragma: export
#include "frontend/ast/debug_print.hpp"  // IWYU pragma: export
#include "frontend/ast/evidence.hpp"     // IWYU pragma: export
#include "frontend/ast/expr.hpp"         // IWYU pragma: export
#include "frontend/ast/flow.hpp"         // IWYU pragma: export
#include "frontend/ast/pattern.hpp"      // IWYU pragma: export
#include "frontend/ast/posterior.hpp"    // IWYU pragma: export
#include "frontend/ast/program.hpp"      // IWYU pragma: export
#include "frontend/ast/rule.hpp"         // IWYU pragma: export
#include "frontend/ast/schema.hpp"       // IWYU pragma: export
