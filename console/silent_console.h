#pragma once

#include <string>
#include <string_view>

#include "console/console_output.h"
#include "platform/terminal.h"

namespace varnock {

// The console where the process has no terminal (cron, a service, a
// background job): nothing is shown, so a run that goes well is silent,
// and a failure is one line on standard error.
class SilentConsole final : public ConsoleOutput {
 public:
  // Takes the memory the line of a failure needs up front.
  explicit SilentConsole(Terminal& terminal);

  void start() override {}
  void show_text(std::string_view /*text*/) override {}
  void new_line() override {}
  void put_text(std::string_view /*text*/) override {}
  void restore_cursor() override {}
  // "varnock: ", the report, ": " and the explanation, as Unix tools name
  // themselves on standard error; one whole line handed over in one piece,
  // so that a log that several jobs share keeps it whole.
  void report_failure(std::string_view report, std::string_view explanation) override;

 private:
  Terminal& terminal_;  // its plain text stream is standard error
  std::string line_;    // kept for its capacity
};

}  // namespace varnock
