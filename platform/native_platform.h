#pragma once

// The platform services of the system the program is built for.

#ifdef _WIN32
#include "platform/win32_break_key.h"
#include "platform/win32_clock.h"
#include "platform/win32_file_system.h"
#include "platform/win32_process_end.h"
#include "platform/win32_terminal.h"
#else
#include "platform/posix_break_key.h"
#include "platform/posix_clock.h"
#include "platform/posix_file_system.h"
#include "platform/posix_process_end.h"
#include "platform/posix_terminal.h"
#endif

namespace varnock {

#ifdef _WIN32
using NativeFileSystem = Win32FileSystem;
using NativeTerminal = Win32Terminal;
using NativeBreakKey = Win32BreakKey;
using NativeClock = Win32Clock;
using NativeProcessEnd = Win32ProcessEnd;
#else
using NativeFileSystem = PosixFileSystem;
using NativeTerminal = PosixTerminal;
using NativeBreakKey = PosixBreakKey;
using NativeClock = PosixClock;
using NativeProcessEnd = PosixProcessEnd;
#endif

}  // namespace varnock
