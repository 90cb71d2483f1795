#pragma once

#include <optional>
#include <utility>

#include "errors/run_time_error.h"

namespace varnock {

// The number of the RunTimeError that `action` raised, or none. For tests
// that look at how an operation fails.
template <typename Action>
std::optional<int> error_of(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const RunTimeError& error) {
    return number_of(error.number);
  }
  return std::nullopt;
}

}  // namespace varnock
