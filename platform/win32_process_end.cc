#include "platform/win32_process_end.h"

#include <windows.h>

namespace varnock {

// Every file is closed by the time the process ends, and nothing is kept
// in a stream buffer, so there is nothing left for exit handlers to do.
void Win32ProcessEnd::end_process(int exit_status) { ExitProcess(static_cast<UINT>(exit_status)); }

void Win32ProcessEnd::refuse_start(std::string_view message, int exit_status) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (!message.empty() && out != nullptr && out != INVALID_HANDLE_VALUE) {
    DWORD put = 0;
    if (!WriteFile(out, message.data(), static_cast<DWORD>(message.size()), &put, nullptr) ||
        put == 0) {
      break;
    }
    message.remove_prefix(put);
  }
  ExitProcess(static_cast<UINT>(exit_status));
}

}  // namespace varnock
