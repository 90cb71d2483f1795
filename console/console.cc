#include "console/console.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace varnock {

void Console::start(std::function<void()> on_break) {
  on_break_ = std::move(on_break);
  // First, so that a signal that ends the process from here on finds the
  // terminal's modes and the cursor to put back.
  terminal_.watch_break_key();
  screen_ = terminal_.is_screen();
  if (screen_) {
    const Terminal::Size size = terminal_.size();
    columns_ = size.columns;
    rows_ = size.rows;
    // A terminal that does not say where its cursor is gets the bottom row:
    // the first console operation is a new line, which scrolls from there.
    const Terminal::Position at =
        terminal_.cursor_position().value_or(Terminal::Position{1, rows_});
    cursor_column_ = std::clamp(at.column, 1, columns_);
    cursor_row_ = std::clamp(at.row, 1, rows_);
    terminal_.hide_cursor();
  }
}

void Console::show_text(std::string_view text) {
  if (break_requested()) {
    terminal_.clear_break_request();
    terminal_.discard_typed_input();
    on_break_();
    return;
  }
  if (text.empty()) return;
  // Console texts are text values, so their length fits an int.
  const auto length = static_cast<int>(text.size());
  const bool fits_rest_of_row = cursor_column_ + length - 1 <= columns_;
  if (screen_ && !wrap_pending_ && !fits_rest_of_row && length <= columns_) new_line();
  put_text(text);
}

void Console::new_line() {
  if (!screen_) {
    terminal_.write_plain("\n");
    return;
  }
  if (wrap_pending_) {
    scroll();
    wrap_pending_ = false;
  }
  cursor_column_ = 1;
  if (cursor_row_ < rows_) {
    ++cursor_row_;
  } else {
    scroll();
  }
  place_cursor();
}

void Console::put_text(std::string_view text) {
  if (text.empty()) return;
  if (!screen_) {
    terminal_.write_plain(text);
    return;
  }
  if (wrap_pending_) {
    scroll();
    cursor_column_ = 1;
    cursor_row_ = rows_;
    wrap_pending_ = false;
  }
  while (!text.empty()) {
    const auto room = static_cast<std::size_t>(columns_ - cursor_column_ + 1);
    const std::string_view run = text.substr(0, room);
    terminal_.draw({cursor_column_, cursor_row_}, run);
    text.remove_prefix(run.size());
    cursor_column_ += static_cast<int>(run.size());
    if (cursor_column_ <= columns_) break;
    cursor_column_ = 1;
    if (cursor_row_ < rows_) {
      ++cursor_row_;
    } else if (!text.empty()) {
      scroll();
    } else {
      wrap_pending_ = true;
    }
  }
  place_cursor();
}

void Console::restore_cursor() {
  if (screen_) terminal_.show_cursor();
}

void Console::close_report_line() {
  if (!screen_) terminal_.write_plain("\n");
}

void Console::restore() {
  restore_cursor();
  terminal_.restore();
}

void Console::scroll() { terminal_.scroll_up(); }

void Console::place_cursor() {
  terminal_.place_cursor(wrap_pending_ ? Terminal::Position{1, rows_}
                                       : Terminal::Position{cursor_column_, cursor_row_});
}

}  // namespace varnock
