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
// PlainConsole), and the break key honoured between banner texts.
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
  // Ends a report line: a plain text stream gets its line end, a screen
  // nothing (the cursor stays right after the report).
  void close_report_line() { output_->close_report_line(); }
  // Puts back what start() changed: the cursor, the break watch.
  void restore();

 private:
  BreakKey& break_key_;
  std::unique_ptr<ConsoleOutput> output_;
  std::function<void()> on_break_;
};

}  // namespace varnock
