#pragma once

#include "platform/file_system.h"

namespace varnock {

// The kind of failure an errno value stands for.
FsFailure failure_for_errno(int error);

}  // namespace varnock
