#include "conversion/program.h"

#include <new>

#include "console/console.h"
#include "conversion/conversion_run.h"
#include "conversion/program_end.h"
#include "errors/run_time_error.h"
#include "textfiles/channel_table.h"

namespace varnock {
namespace {

ProcessEnd* g_starting_process = nullptr;

// With memory this short the C++ run time may not even have room for an
// exception, so the start is refused straight from the allocator.
void refuse_start_short_of_memory() {
  g_starting_process->refuse_start("Program too big", kExitProgramTooBig);
}

// Runs the conversion, which only comes back by a failure. This is the one
// place a RunTimeError is caught; memory that could not be had for a text
// or a channel is error 7.
RunTimeError failure_of(ConversionRun& run) {
  try {
    run.run();
  } catch (const RunTimeError& raised) {
    return raised;
  } catch (const std::bad_alloc&) {
    return RunTimeError{ErrorNumber::kOutOfMemory};
  }
}

}  // namespace

void run_program(FileSystem& file_system, Terminal& terminal, BreakKey& break_key, Clock& clock,
                 ProcessEnd& process) {
  ChannelTable channels(file_system);
  g_starting_process = &process;
  const std::new_handler usual = std::set_new_handler(refuse_start_short_of_memory);
  Console console(terminal, break_key);
  ProgramEnd program_end(channels, console, process);
  ConversionRun run(console, channels, clock, program_end);
  std::set_new_handler(usual);
  console.start([&program_end] { program_end.end_program(kExitBreak); });
  const RunTimeError error = failure_of(run);
  program_end.report_error_and_end(error.number, run.site().current(), run.explanation(error));
}

}  // namespace varnock
