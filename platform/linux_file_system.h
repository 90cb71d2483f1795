#pragma once

#include <cstddef>

#include "platform/file_system.h"
#include "platform/posix_write.h"

namespace varnock {

// The kind of failure an errno value stands for.
FsFailure failure_for_errno(int error);

// What a write of `handed` bytes reports when write_all did `written`: the
// failure of the request that took less, and a full disk for one that took
// less without naming a reason (a write that took nothing), so that a
// write never takes less without a failure.
IoResult write_outcome(const WriteAllResult& written, std::size_t handed);

}  // namespace varnock
