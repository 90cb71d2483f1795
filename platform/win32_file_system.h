#pragma once

#include <cstdint>

#include "platform/file_system.h"

namespace varnock {

// The kind of failure a Win32 error code (GetLastError) stands for.
FsFailure failure_for_win32_error(std::uint32_t error);

}  // namespace varnock
