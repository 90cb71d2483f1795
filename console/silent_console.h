#pragma once

#include <string_view>

#include "console/console_output.h"

namespace varnock {

// The console where the process has no terminal (cron, a service, a
// background job): nothing is shown, so a run that goes well is silent.
class SilentConsole final : public ConsoleOutput {
 public:
  void start() override {}
  void show_text(std::string_view /*text*/) override {}
  void new_line() override {}
  void put_text(std::string_view /*text*/) override {}
  void restore_cursor() override {}
};

}  // namespace varnock
