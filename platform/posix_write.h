#pragma once

#include <cstddef>
#include <string_view>

namespace varnock {

// What write_all did: how many bytes the descriptor took and, when that is
// fewer than were handed over, the errno of the write that failed (0 when
// a write took nothing without saying why).
struct [[nodiscard]] WriteAllResult {
  std::size_t taken = 0;
  int error = 0;
};

// Writes all of `bytes` to `fd`: a short write is followed by one for the
// rest, an interrupted one is tried again. Stops at the first write that
// fails or takes nothing. Async-signal-safe.
WriteAllResult write_all(int fd, std::string_view bytes);

}  // namespace varnock
