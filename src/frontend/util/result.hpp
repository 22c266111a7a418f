// Errors are values: every fallible operation returns its value or its error.
#pragma once

#include <expected>
#include <utility>

namespace nivorel::util {

template <class T, class E>
using Result = std::expected<T, E>;

// Builds the error side of a Result: `return fail(SomeError{...});`
template <class E>
[[nodiscard]] std::unexpected<std::decay_t<E>> fail(E&& error) {
  return std::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace nivorel::util
