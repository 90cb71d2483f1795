#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varnock {

// What write_all did: how many bytes the handle took and, when that is
// fewer than were handed over, the Win32 error code of the write that
// failed (0 when a write took nothing without saying why).
struct [[nodiscard]] WriteAllResult {
  std::size_t taken = 0;
  std::uint32_t error = 0;
};

// Where write_all puts the bytes: where the handle stands (a console, a
// pipe, a redirected standard handle), or at the file's end, wherever that
// is by the time each request is made.
enum class WriteAt { kHandlePosition, kFileEnd };

// Writes all of `bytes` to `handle` (a HANDLE): a short write is followed
// by one for the rest. Stops at the first write that fails or takes
// nothing.
WriteAllResult write_all(void* handle, std::string_view bytes, WriteAt where);

}  // namespace varnock
