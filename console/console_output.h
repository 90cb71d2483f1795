#pragma once

#include <string_view>

namespace varnock {

// How the console's texts reach the terminal: drawn on a screen by the
// console's own cursor, written as a plain text stream, or, with no
// terminal at all, not shown. The console picks one when it is made, as
// the terminal is; what differs between them, the report of a failure
// among it, is asked of the one picked and never of the terminal again.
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
  // The report of the failure that ends the run ("Error N at pgm-ctr: L")
  // and what it means in plain words. On a terminal the report alone, on a
  // row of its own with the cursor shown again; the row is ended after it,
  // since a Unix shell writes its prompt where the cursor stands.
  virtual void report_failure(std::string_view report, std::string_view /*explanation*/) {
    restore_cursor();
    new_line();
    put_text(report);
    new_line();
  }
};

}  // namespace varnock
