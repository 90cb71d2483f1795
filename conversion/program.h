#pragma once

#include "platform/break_key.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/process_end.h"
#include "platform/terminal.h"

namespace varnock {

// One whole run of the program on the given platform: set-up, the
// conversion, and the end through `process`, whichever way the run goes.
[[noreturn]] void run_program(FileSystem& file_system, Terminal& terminal, BreakKey& break_key,
                              Clock& clock, ProcessEnd& process);

}  // namespace varnock
