#pragma once

#include <string_view>

namespace varnock {

// How the console's texts reach the terminal: drawn on a screen by the
// console's own cursor, written as a plain text stream, or, with no
// terminal at all, not shown. The console picks one when it is made, as
// the terminal is.
class ConsoleOutput {
 public:
  virtual ~ConsoleOutput() = default;

  // Learns what the output needs of the terminal and prepares it.
  virtual void start() = 0;
  // One banner text: a text that fits a row is kept together on one row.
  virtual void show_text(std::string_view text) = 0;
  virtual void new_line() = 0;
  // A text at the cursor, one cell per byte.
  virtual void put_text(std::string_view text) = 0;
  // Shows the text cursor again in its starting shape.
  virtual void restore_cursor() = 0;
};

}  // namespace varnock
