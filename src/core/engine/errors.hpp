// The engine's one error type: a kind and one message, and the one factory
// that builds it from a message text and its arguments. Light on purpose:
// every engine file includes it, so it includes no syntax-tree or front-end
// header (the conversion from a front-end error is in core/from_frontend.hpp).
//
//   return errors::fail(errors::Validation, msg::kUnknownNode, name);
//
// The text's number of holes and the number of arguments are checked at
// compile time, as util::format checks them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "util/message.hpp"
#include "util/result.hpp"

namespace nivorel::engine::errors {

// Positions 0..4 are what the Python boundary dispatches on. Interrupted:
// the caller's stop check ended the run (run_limits/run_limits.hpp); the
// caller knows why and reports it its own way.
enum class ExecErrorKind : std::uint8_t { Parse, Validation, Execution, Numerical, Internal, Interrupted };

struct ExecError {
  ExecErrorKind kind = ExecErrorKind::Internal;
  std::string message;

  static ExecError parse(std::string m) { return {ExecErrorKind::Parse, std::move(m)}; }
  static ExecError validation(std::string m) { return {ExecErrorKind::Validation, std::move(m)}; }
  static ExecError execution(std::string m) { return {ExecErrorKind::Execution, std::move(m)}; }
  static ExecError numerical(std::string m) { return {ExecErrorKind::Numerical, std::move(m)}; }
  static ExecError internal(std::string m) { return {ExecErrorKind::Internal, std::move(m)}; }

  bool operator==(const ExecError&) const = default;
};

template <class T>
using ExecResult = util::Result<T, ExecError>;

// The kinds by their own names: `errors::Validation`.
using enum ExecErrorKind;

// The error of `kind` whose message is `m` filled with `args`. Out of line and
// cold: the text is built only on the failing path, and the frames of the
// recursive evaluators that fail this way stay small.
template <std::size_t N, class... Args>
  requires(sizeof...(Args) == N)
[[nodiscard, gnu::cold, gnu::noinline]] ExecError error(ExecErrorKind kind, const util::Message<N>& m,
                                                        const Args&... args) {
  return {kind, util::format(m, args...)};
}

// The same error as the failing side of any ExecResult: `return fail(...)`.
template <std::size_t N, class... Args>
  requires(sizeof...(Args) == N)
[[nodiscard, gnu::cold, gnu::noinline]] std::unexpected<ExecError> fail(ExecErrorKind kind,
                                                                       const util::Message<N>& m,
                                                                       const Args&... args) {
  return std::unexpected<ExecError>(error(kind, m, args...));
}

}  // namespace nivorel::engine::errors
