#include "platform/posix_process_end.h"

#include <unistd.h>

#include <cerrno>

namespace varnock {

// Every file is closed by the time the process ends, and nothing is kept
// in a stream buffer, so there is nothing left for exit handlers to do.
void PosixProcessEnd::end_process(int exit_status) { _exit(exit_status); }

void PosixProcessEnd::refuse_start(std::string_view message, int exit_status) {
  while (!message.empty()) {
    const ssize_t put = ::write(STDOUT_FILENO, message.data(), message.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    message.remove_prefix(static_cast<std::size_t>(put));
  }
  _exit(exit_status);
}

}  // namespace varnock
