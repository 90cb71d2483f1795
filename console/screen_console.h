#pragma once

#include <string_view>

#include "console/console_output.h"
#include "platform/terminal.h"

namespace varnock {

// The console's own cursor over a terminal's screen, with the wrap, scroll
// and keep-together rules of a DOS text screen, so the rows come out the
// same on a terminal that wraps and scrolls by itself. Each operation hands
// what it changes to the terminal as one update.
class ScreenConsole final : public ConsoleOutput {
 public:
  explicit ScreenConsole(Terminal& terminal) : terminal_(terminal) {}

  // Learns the screen's size and where the shell left the cursor (the
  // bottom row when the terminal does not say), and hides the cursor.
  void start() override;
  // Moves a text that fits a row but not the rest of this one to the next.
  void show_text(std::string_view text) override;
  void new_line() override;
  // Wraps at the row's end and scrolls at the bottom. A text that ends in
  // the bottom row's last cell leaves the wrap pending: the next text or
  // new line scrolls first.
  void put_text(std::string_view text) override;
  void restore_cursor() override;

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int cursor_column() const { return cursor_column_; }
  int cursor_row() const { return cursor_row_; }
  bool wrap_pending() const { return wrap_pending_; }

 private:
  void advance_row(Terminal::Update& update);
  void end_pending_wrap(Terminal::Update& update);
  void draw(Terminal::Update& update, std::string_view text);
  void finish(Terminal::Update& update);

  Terminal& terminal_;
  int columns_ = 80;
  int rows_ = 25;
  int cursor_column_ = 1;
  int cursor_row_ = 25;
  bool wrap_pending_ = false;
};

}  // namespace varnock
