// The messages of the compile entry (src/core): the conversion of front-end
// errors.
#pragma once

#include "util/message.hpp"

namespace nivorel::engine::errors::msg {

// A front-end error of a kind the conversion does not know.
inline constexpr util::Message<0> kUnknownFrontendError{"unknown front-end error"};

}  // namespace nivorel::engine::errors::msg
