// varnock: turns the board's file listing (files.bbs) and its settings
// (config.dat) in the current directory into the web page files.htm.

#include "conversion/program.h"
#include "platform/posix_break_key.h"
#include "platform/posix_clock.h"
#include "platform/posix_file_system.h"
#include "platform/posix_process_end.h"
#include "platform/posix_terminal.h"

int main() {
  varnock::PosixFileSystem file_system;
  varnock::PosixTerminal terminal;
  varnock::PosixBreakKey break_key(terminal);
  varnock::PosixClock clock;
  varnock::PosixProcessEnd process;
  varnock::run_program(file_system, terminal, break_key, clock, process);
}
