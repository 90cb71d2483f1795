#include "console/silent_console.h"

namespace varnock {
namespace {

constexpr std::string_view kProgramPrefix = "varnock: ";
// Room for the prefix, the report and an explanation that names a file.
constexpr std::size_t kLineCapacity = 640;

}  // namespace

SilentConsole::SilentConsole(Terminal& terminal) : terminal_(terminal) {
  line_.reserve(kLineCapacity);
}

void SilentConsole::report_failure(std::string_view report, std::string_view explanation) {
  line_.clear();
  line_ += kProgramPrefix;
  line_ += report;
  line_ += ": ";
  line_ += explanation;
  line_ += '\n';
  terminal_.write_plain(line_);
}

}  // namespace varnock
