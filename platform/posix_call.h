#pragma once

#include <sys/types.h>

#include <cerrno>

namespace varnock {

// What one system call gave: its result and, when it failed (a result
// below 0), its errno, taken at once. A success carries 0, so an errno
// left over from an earlier call is never taken for this one's.
struct [[nodiscard]] SystemCall {
  ssize_t result = 0;
  int error = 0;

  bool failed() const { return result < 0; }
};

// Makes `call` (a system call that fails with -1 and errno) again for as
// long as a signal interrupts it. Async-signal-safe when `call` is.
template <typename Call>
SystemCall retrying_interrupted(Call call) {
  for (;;) {
    const ssize_t result = call();
    if (result >= 0) return {result, 0};
    if (errno != EINTR) return {result, errno};
  }
}

}  // namespace varnock
