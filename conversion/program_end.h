#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "conversion/location.h"
#include "errors/run_time_error.h"
#include "platform/process_end.h"
#include "textfiles/channel_table.h"

namespace varnock {

// Exit statuses: a finished run, a break request honoured, a start without
// the memory the program needs. A RunTimeError ends with its own number.
inline constexpr int kExitFinished = 0;
inline constexpr int kExitBreak = 130;
inline constexpr int kExitProgramTooBig = 7;

// The text of a number as the report line writes it: a blank or "-", then
// the digits of its magnitude ("5" gives " 5", -7 gives "-7").
std::string number_text(std::int32_t value);

// The orderly end of the program, the same on every way out.
class ProgramEnd {
 public:
  // Takes the memory a report needs up front.
  ProgramEnd(ChannelTable& channels, Console& console, ProcessEnd& process);

  // Closes every channel still open, newest first, puts the console back as
  // it was found and ends the process with `exit_status`.
  [[noreturn]] void end_program(int exit_status);

  // Reports the failure, then ends the program with the error number as
  // its status. The report line "Error N at pgm-ctr: L" and the
  // `explanation` go to the console, which shows them as its terminal
  // allows (Console::report_failure).
  [[noreturn]] void report_error_and_end(ErrorNumber error, Location location,
                                         std::string_view explanation);

 private:
  ChannelTable& channels_;
  Console& console_;
  ProcessEnd& process_;
  std::string report_;  // kept for its capacity
};

}  // namespace varnock
