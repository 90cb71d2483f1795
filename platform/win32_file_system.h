#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file_system.h"

namespace varnock {

// The kind of failure a Win32 error code (GetLastError) stands for.
FsFailure failure_for_win32_error(std::uint32_t error);

// The kind of failure of a write that failed with `error` on a file that
// ended at `file_end` with `left` bytes still to go.
FsFailure failure_of_write(std::uint32_t error, std::uint64_t file_end, std::size_t left);

}  // namespace varnock
