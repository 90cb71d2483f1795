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

// Room for "Error", a number and a location of any size.
constexpr std::size_t kReportCapacity = 64;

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
  report_ += "Error";
  report_ += number_text(number_of(error));
  report_ += " at pgm-ctr:";
  report_ += number_text(number_of(location));
  console_.report_failure(report_, explanation);
  end_program(number_of(error));
}

}  // namespace varnock
