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

void ProgramEnd::end_program(int exit_status) {
  channels_.close_all_channels();
  console_.restore();
  process_.end_process(exit_status);
  // The compiler does not carry [[noreturn]] through a virtual call.
  std::abort();
}

void ProgramEnd::report_error_and_end(ErrorNumber error, Location location) {
  console_.restore_cursor();
  console_.new_line();
  console_.put_text("Error");
  console_.put_text(number_text(number_of(error)));
  console_.put_text(" at pgm-ctr:");
  console_.put_text(number_text(number_of(location)));
  console_.close_report_line();
  end_program(number_of(error));
}

}  // namespace varnock
