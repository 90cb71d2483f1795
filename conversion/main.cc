// varnock: turns the board's file listing (files.bbs) and its settings
// (config.dat) in the current directory into the web page files.htm.

#include "conversion/program.h"
#include "platform/native_platform.h"

int main() {
  varnock::NativeFileSystem file_system;
  varnock::NativeTerminal terminal;
  varnock::NativeBreakKey break_key(terminal);
  varnock::NativeClock clock;
  varnock::NativeProcessEnd process;
  varnock::run_program(file_system, terminal, break_key, clock, process);
}
