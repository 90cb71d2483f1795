/*
 * Pushes bytes out through repeated write calls, with the running count serving as both offset and
 * result.
 */
#include "platform/posix_write.h"

#include <unistd.h>

#include "platform/posix_call.h"

namespace varnock {

WriteAllResult write_all(int fd, std::string_view bytes) {
  WriteAllResult result;
  while (result.taken < bytes.size()) {
    const SystemCall put = retrying_interrupted(
        [&] { return ::write(fd, bytes.data() + result.taken, bytes.size() - result.taken); });
    // Zero ends the loop too, since retrying without progress could spin for ever.
    if (put.result <= 0) {
      result.error = put.error;
      break;
    }
    // After 3 of 10 bytes, the next write starts at offset 3 and asks for 7.
    result.taken += static_cast<std::size_t>(put.result);
  }
  return result;
}

}  // namespace varnock
