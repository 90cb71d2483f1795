#include <windows.h>

#include <atomic>

#include "platform/native_break_key.h"
#include "platform/win32_terminal.h"

namespace varnock {
namespace {

// Set by the control handler, which Windows runs on a thread of its own.
std::atomic<bool> g_break_requested{false};

// 128 + SIGHUP: what a process ended by a hang-up reports on Linux.
constexpr UINT kEndedFromOutside = 129;

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      g_break_requested = true;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Every byte written so far is already in the page file; the
      // system's close of the handles loses nothing.
      show_cursor_from_control_handler();
      ExitProcess(kEndedFromOutside);
    default:
      return FALSE;
  }
}

}  // namespace

void NativeBreakKey::watch() {
  g_break_requested = false;
  // Whoever started the process may have switched Ctrl+C off for it (a
  // new process group does that); the break key needs it on.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  watching_ = true;
}

bool NativeBreakKey::requested() const { return g_break_requested; }

void NativeBreakKey::take_request() {
  g_break_requested = false;
  terminal_.discard_typed_input();
}

void NativeBreakKey::restore() {
  if (!watching_) return;
  watching_ = false;
  SetConsoleCtrlHandler(on_console_event, FALSE);
}

}  // namespace varnock
