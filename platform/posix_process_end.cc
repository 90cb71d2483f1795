#include <unistd.h>

#include "platform/native_process_end.h"
#include "platform/posix_write.h"

namespace varnock {

// Every file is closed by the time the process ends, and nothing is kept
// in a stream buffer, so there is nothing left for exit handlers to do.
void NativeProcessEnd::end_process(int exit_status) { _exit(exit_status); }

void NativeProcessEnd::refuse_start(std::string_view message, int exit_status) {
  // A standard output that takes no more leaves nobody to tell.
  (void)write_all(STDOUT_FILENO, message);
  _exit(exit_status);
}

}  // namespace varnock
