// The engine's one error type: a kind and one message. Light on purpose:
// every engine file includes it, so it includes no syntax-tree or front-end
// header (the conversion from a front-end error is in core/from_frontend.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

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
  static ExecError interrupted(std::string m) { return {ExecErrorKind::Interrupted, std::move(m)}; }

  bool operator==(const ExecError&) const = default;
};

template <class T>
using ExecResult = util::Result<T, ExecError>;

}  // namespace nivorel::engine::errors
