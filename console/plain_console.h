#pragma once

#include <string_view>

#include "console/console_output.h"
#include "platform/terminal.h"

namespace varnock {

// The console's texts as plain text lines on a terminal without a screen:
// the same characters, a line end for each new line, no cursor of its own
// and nothing asked of the terminal.
class PlainConsole final : public ConsoleOutput {
 public:
  explicit PlainConsole(Terminal& terminal) : terminal_(terminal) {}

  void start() override {}
  void show_text(std::string_view text) override { put_text(text); }
  void new_line() override;
  void put_text(std::string_view text) override;
  void restore_cursor() override {}

 private:
  Terminal& terminal_;
};

}  // namespace varnock
