#pragma once

#include <functional>
#include <string_view>

#include "platform/terminal.h"

namespace varnock {

// The program's one console: its own cursor over the terminal's screen,
// with the wrap, scroll and keep-together rules of a DOS text screen, so the
// rows come out the same on a terminal that wraps and scrolls by itself.
// Without a screen it writes the same characters as plain text lines.
class Console {
 public:
  explicit Console(Terminal& terminal) : terminal_(terminal) {}

  // Starts watching the break key, learns the screen's size and where the
  // shell left the cursor (the bottom row when the terminal does not say),
  // and hides the cursor. `on_break` ends the program; it is called when a
  // break request is honoured and must not return.
  void start(std::function<void()> on_break);

  // One banner text. Honours a pending break request first; keeps a text
  // that fits a row together on one row.
  void show_text(std::string_view text);
  void new_line();
  // Draws a text at the cursor, one cell per byte, wrapping at the row's
  // end and scrolling at the bottom.
  void put_text(std::string_view text);
  // Shows the text cursor again in its starting shape.
  void restore_cursor();
  // Ends a report line: a plain text stream gets its line end, a screen
  // nothing (the cursor stays right after the report).
  void close_report_line();
  // Puts back what start() changed: the cursor, the break watch.
  void restore();

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int cursor_column() const { return cursor_column_; }
  int cursor_row() const { return cursor_row_; }
  bool wrap_pending() const { return wrap_pending_; }
  // Set at any moment by the break key; cleared when honoured.
  bool break_requested() const { return terminal_.break_requested(); }

 private:
  void scroll();
  void place_cursor();

  Terminal& terminal_;
  std::function<void()> on_break_;
  bool screen_ = false;
  int columns_ = 80;
  int rows_ = 25;
  int cursor_column_ = 1;
  int cursor_row_ = 25;
  bool wrap_pending_ = false;
};

}  // namespace varnock
