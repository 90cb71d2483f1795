#include <windows.h>

#include "platform/native_process_end.h"
#include "platform/win32_write.h"

namespace varnock {

// Every file is closed by the time the process ends, and nothing is kept
// in a stream buffer, so there is nothing left for exit handlers to do.
void NativeProcessEnd::end_process(int exit_status) { ExitProcess(static_cast<UINT>(exit_status)); }

void NativeProcessEnd::refuse_start(std::string_view message, int exit_status) {
  // A standard output that takes no more leaves nobody to tell.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) {
    (void)write_all(out, message, WriteAt::kHandlePosition);
  }
  ExitProcess(static_cast<UINT>(exit_status));
}

}  // namespace varnock
