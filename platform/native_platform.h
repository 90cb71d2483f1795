#pragma once

// The platform services of the system the program is built for. Each
// header declares one service for every system; the build takes the
// sources the table of systems in CMakeLists.txt names for it.

#include "platform/native_break_key.h"
#include "platform/native_clock.h"
#include "platform/native_file_system.h"
#include "platform/native_process_end.h"
#include "platform/native_terminal.h"
