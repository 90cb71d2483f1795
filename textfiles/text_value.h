#pragma once

#include <cstddef>

namespace varnock {

// The longest text value the program makes: a line read, a page line
// composed, any piece of one.
inline constexpr std::size_t kMaxTextLength = 32750;

}  // namespace varnock
