// Errors are values: every fallible operation returns its value or its error.
//
// `Result<T, E>` is `std::expected<T, E>` marked [[nodiscard]]: the build
// treats a dropped result as an error (-Werror=unused-result), so a failure
// cannot be ignored by accident. Each error type names its own alias
// (`FrontendResult<T>`, `ExecResult<T>`).
//
// Propagation, in standard C++:
//   NIVOREL_TRY(step());                      // returns step's error, if any
//   NIVOREL_ASSIGN_OR_RETURN(auto x, make()); // binds make's value or returns its error
// Both return the error converted to the enclosing function's result type.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

namespace nivorel::util {

template <class T, class E>
class [[nodiscard]] Result : public std::expected<T, E> {
  using Base = std::expected<T, E>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& b) : Base(b) {}  // NOLINT: implicit by design
  Result(Base&& b) : Base(std::move(b)) {}  // NOLINT: implicit by design

  const Base& base() const& { return *this; }
  Base& base() & { return *this; }
};

// Builds the error side of a Result: `return fail(SomeError{...});`
template <class E>
[[nodiscard]] std::unexpected<std::decay_t<E>> fail(E&& error) {
  return std::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace nivorel::util

#define NIVOREL_UTIL_CONCAT_INNER(a, b) a##b
#define NIVOREL_UTIL_CONCAT(a, b) NIVOREL_UTIL_CONCAT_INNER(a, b)

// Evaluates `expr` (a Result); on failure returns its error from the
// enclosing function.
#define NIVOREL_TRY(expr)                                                        \
  do {                                                                           \
    if (auto&& nivorel_try_result_ = (expr); !nivorel_try_result_.has_value())   \
      return ::nivorel::util::fail(std::move(nivorel_try_result_).error());      \
  } while (false)

#define NIVOREL_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                            \
  auto&& tmp = (expr);                                                           \
  if (!tmp.has_value()) return ::nivorel::util::fail(std::move(tmp).error());    \
  lhs = std::move(tmp).value()

// Evaluates `expr` (a Result); on failure returns its error from the
// enclosing function, otherwise binds its value: `lhs` is a declaration
// (`auto x`, `Foo& y` is not allowed: the value is moved) or an lvalue.
#define NIVOREL_ASSIGN_OR_RETURN(lhs, expr) \
  NIVOREL_ASSIGN_OR_RETURN_IMPL(NIVOREL_UTIL_CONCAT(nivorel_aor_, __COUNTER__), lhs, expr)
