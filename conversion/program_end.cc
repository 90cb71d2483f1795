#include "conversion/program_end.h"

#include <cstdlib>

namespace varnock {

std::string number_text(std::int32_t value) {
  std::string text(1, value < 0 ? '-' : ' ');
  // Widened first, so the magnitude of the most negative value fits.
  const auto magnitude = static_cast<std::uint32_t>(std::llabs(static_cast<long long>(value)));
  text += std::to_string(magnitude);
  return text;
}

namespace {

// The prefix that names the program on standard error, as Unix tools do.
constexpr std::string_view kProgramPrefix = "varnock: ";
// Room for the prefix, the report and an explanation that names a file.
constexpr std::size_t kReportCapacity = 640;

}  // namespace

ProgramEnd::ProgramEnd(ChannelTable& channels, Console& console, ProcessEnd& process)
    : channels_(channels), console_(console), process_(process) {
  report_.reserve(kReportCapacity);
}

void ProgramEnd::end_program(int exit_status) {
  channels_.close_all_channels();
  console_.restore();
  process_.end_process(exit_status);
  // The compiler does not carry [[noreturn]] through a virtual call.
  std::abort();
}

void ProgramEnd::report_error_and_end(ErrorNumber error, Location location,
                                      std::string_view explanation) {
  report_.clear();
  if (!console_.on_terminal()) report_ += kProgramPrefix;
  report_ += "Error";
  report_ += number_text(number_of(error));
  report_ += " at pgm-ctr:";
  report_ += number_text(number_of(location));
  if (console_.on_terminal()) {
    console_.restore_cursor();
    console_.new_line();
    console_.put_text(report_);
    // A Unix shell writes its prompt where the cursor stands.
    console_.new_line();
  } else {
    report_ += ": ";
    report_ += explanation;
    report_ += '\n';
    console_.write_diagnostic(report_);
  }
  end_program(number_of(error));
}

}  // namespace varnock
