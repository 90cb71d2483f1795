#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "console/console_output.h"
#include "platform/break_key.h"
#include "platform/terminal.h"

namespace varnock {

// The program's one console: its texts on the terminal, drawn on a screen
// or written as plain text lines as the terminal is (see ScreenConsole and
// PlainConsole), and the break key honoured between banner texts. Where
// the process has no terminal it shows nothing (SilentConsole), and a
// failure is one diagnostic line on standard error.
class Console {
 public:
  Console(Terminal& terminal, BreakKey& break_key);

  // Starts watching the break key, then prepares the terminal. `on_break`
  // ends the program; it is called when a break request is honoured and
  // must not return.
  void start(std::function<void()> on_break);

  // One banner text. Honours a pending break request first.
  void show_text(std::string_view text);
  void new_line() { output_->new_line(); }
  void put_text(std::string_view text) { output_->put_text(text); }
  void restore_cursor() { output_->restore_cursor(); }
  // The report of the failure that ends the run, "Error N at pgm-ctr: L",
  // and its meaning in plain words: on the terminal the report on a row of
  // its own, without one a line on standard error that explains it.
  void report_failure(std::string_view report, std::string_view explanation) {
    output_->report_failure(report, explanation);
  }
  // Puts back what start() changed: the cursor, the break watch.
  void restore();

 private:
  BreakKey& break_key_;
  std::unique_ptr<ConsoleOutput> output_;
  std::function<void()> on_break_;
};

}  // namespace varnock
