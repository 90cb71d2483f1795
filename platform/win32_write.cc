/*
 * Hands a byte string to WriteFile request by request, until all of it is taken or a request fails
 * or takes nothing.
 */
#include "platform/win32_write.h"

#include <windows.h>

namespace varnock {

WriteAllResult write_all(void* handle, std::string_view bytes, WriteAt where) {
  WriteAllResult result;
  while (result.taken < bytes.size()) {
    // Both offset halves all ones: at the file's end.
    OVERLAPPED at_end{};
    at_end.Offset = MAXDWORD;
    at_end.OffsetHigh = MAXDWORD;
    const std::size_t left = bytes.size() - result.taken;
    // A request's count is a DWORD, so a longer string goes out in pieces of at most 4,294,967,295
    // bytes.
    const DWORD wanted = left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left);
    DWORD put = 0;
    if (!WriteFile(handle, bytes.data() + result.taken, wanted, &put,
                   where == WriteAt::kFileEnd ? &at_end : nullptr)) {
      result.error = GetLastError();
      result.taken += put;
      break;
    }
    // Going round again could loop forever; `error` stays 0.
    if (put == 0) break;
    result.taken += put;
  }
  return result;
}

}  // namespace varnock
