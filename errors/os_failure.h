#pragma once

#include "errors/run_time_error.h"
#include "platform/fs_failure.h"

namespace varnock {

// The error number of a failure the file system reported; the kinds that
// no number says on its own share 75 (path/file access error).
[[nodiscard]] ErrorNumber error_for_os_failure(FsFailure failure);

// Throws the RunTimeError of a failure the file system reported.
[[noreturn]] void throw_os_failure(FsFailure failure);

}  // namespace varnock
