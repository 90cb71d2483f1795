#include "console/screen_console.h"

#include <algorithm>
#include <cstddef>

namespace varnock {

void ScreenConsole::start() {
  const Terminal::Size size = terminal_.size();
  columns_ = size.columns;
  rows_ = size.rows;
  // A terminal that does not say where its cursor is gets the bottom row:
  // the first console operation is a new line, which scrolls from there.
  const Terminal::Position at = terminal_.cursor_position().value_or(Terminal::Position{1, rows_});
  cursor_column_ = std::clamp(at.column, 1, columns_);
  cursor_row_ = std::clamp(at.row, 1, rows_);
  terminal_.hide_cursor();
}

void ScreenConsole::show_text(std::string_view text) {
  if (text.empty()) return;
  // Console texts are text values, so their length fits an int.
  const auto length = static_cast<int>(text.size());
  const bool fits_rest_of_row = cursor_column_ + length - 1 <= columns_;
  Terminal::Update update;
  if (!wrap_pending_ && !fits_rest_of_row && length <= columns_) advance_row(update);
  end_pending_wrap(update);
  draw(update, text);
  finish(update);
}

void ScreenConsole::new_line() {
  Terminal::Update update;
  advance_row(update);
  finish(update);
}

void ScreenConsole::put_text(std::string_view text) {
  if (text.empty()) return;
  Terminal::Update update;
  end_pending_wrap(update);
  draw(update, text);
  finish(update);
}

void ScreenConsole::restore_cursor() { terminal_.show_cursor(); }

// A pending wrap is taken first: the row it left full scrolls away.
void ScreenConsole::advance_row(Terminal::Update& update) {
  if (wrap_pending_) {
    update.scroll_up();
    wrap_pending_ = false;
  }
  cursor_column_ = 1;
  if (cursor_row_ < rows_) {
    ++cursor_row_;
  } else {
    update.scroll_up();
  }
}

void ScreenConsole::end_pending_wrap(Terminal::Update& update) {
  if (!wrap_pending_) return;
  update.scroll_up();
  cursor_column_ = 1;
  cursor_row_ = rows_;
  wrap_pending_ = false;
}

void ScreenConsole::draw(Terminal::Update& update, std::string_view text) {
  while (!text.empty()) {
    const auto room = static_cast<std::size_t>(columns_ - cursor_column_ + 1);
    const std::string_view run = text.substr(0, room);
    update.draw({cursor_column_, cursor_row_}, run);
    text.remove_prefix(run.size());
    cursor_column_ += static_cast<int>(run.size());
    if (cursor_column_ <= columns_) break;
    cursor_column_ = 1;
    if (cursor_row_ < rows_) {
      ++cursor_row_;
    } else if (!text.empty()) {
      update.scroll_up();
    } else {
      wrap_pending_ = true;
    }
  }
}

// While the wrap is pending the screen's cursor waits at column 1 of the
// bottom row.
void ScreenConsole::finish(Terminal::Update& update) {
  update.cursor = wrap_pending_ ? Terminal::Position{1, rows_}
                                : Terminal::Position{cursor_column_, cursor_row_};
  terminal_.apply(update);
}

}  // namespace varnock
