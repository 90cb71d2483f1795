/*
 * Loops over write, the count taken so far serving as the next offset; empty input makes no call.
 */
#include "platform/posix_write.h"

#include <unistd.h>

#include <cerrno>

namespace varnock {

WriteAllResult write_all(int fd, std::string_view bytes) {
  WriteAllResult result;
  while (result.taken < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + result.taken, bytes.size() - result.taken);
    // errno counts only after a negative return.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      result.error = put < 0 ? errno : 0;
      break;
    }
    result.taken += static_cast<std::size_t>(put);
  }
  return result;
}

}  // namespace varnock
