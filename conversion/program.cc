#include "conversion/program.h"

#include <new>
#include <optional>

#include "console/console.h"
#include "conversion/conversion_run.h"
#include "errors/program_end.h"
#include "errors/run_time_error.h"
#include "textfiles/channel_table.h"

namespace varnock {

void run_program(FileSystem& file_system, Terminal& terminal, Clock& clock, ProcessEnd& process) {
  ChannelTable channels(file_system);
  Console console(terminal);
  ProgramEnd program_end(channels, console, process);
  std::optional<ConversionRun> run;
  try {
    run.emplace(console, channels, clock, program_end);
  } catch (const std::bad_alloc&) {
    process.refuse_start("Program too big", kExitProgramTooBig);
  }
  console.start([&program_end] { program_end.end_program(kExitBreak); });
  try {
    run->run();
  } catch (const RunTimeError& error) {
    program_end.raise_error(error.error_number, static_cast<std::int32_t>(run->site().current()));
  } catch (const std::bad_alloc&) {
    program_end.raise_error(static_cast<std::int16_t>(ErrorNumber::kOutOfMemory),
                            static_cast<std::int32_t>(run->site().current()));
  }
}

}  // namespace varnock
