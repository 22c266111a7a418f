// Failures of the rule built-ins, built out of line and returned whole: the
// functions that evaluate their own arguments recurse through their frames,
// which stay small this way.
#pragma once

#include <string_view>

#include "core/engine/errors.hpp"
#include "util/message.hpp"

namespace nivorel::engine::rule_exec::fail {

template <class T = double, std::size_t N, class... Args>
[[gnu::cold, gnu::noinline]] errors::ExecResult<T> internal(const util::Message<N>& m,
                                                            const Args&... args) {
  return util::fail(errors::ExecError::internal(util::format(m, args...)));
}

template <class T = double, std::size_t N, class... Args>
[[gnu::cold, gnu::noinline]] errors::ExecResult<T> invalid(const util::Message<N>& m,
                                                           const Args&... args) {
  return util::fail(errors::ExecError::validation(util::format(m, args...)));
}

}  // namespace nivorel::engine::rule_exec::fail
