/*
 * Keeps a screen as rows of characters that updates draw on and scroll, so tests can compare what
 * a user would see. Calls that don't fit the terminal's state, such as drawing past an edge or
 * plain text on a screen, throw std::logic_error and so show up in the test.
 */
#include "testing/memory_terminal.h"

#include <stdexcept>
#include <utility>

namespace varnock {

// Without a start position the cursor stands in column 1 of the bottom row: {1, 25} on 25 rows.
MemoryTerminal::MemoryTerminal(Size size, std::optional<Position> start)
    : screen_(true),
      size_(size),
      start_(start),
      cells_(static_cast<std::size_t>(size.rows),
             std::string(static_cast<std::size_t>(size.columns), ' ')),
      cursor_(start.value_or(Position{1, size.rows})) {}

MemoryTerminal::MemoryTerminal() : screen_(false) {}

MemoryTerminal MemoryTerminal::absent() {
  MemoryTerminal terminal;
  terminal.present_ = false;
  return terminal;
}

// Blanks at the end of a row and empty rows at the bottom are dropped; empty rows between others
// stay.
std::vector<std::string> MemoryTerminal::screen_lines() const {
  std::vector<std::string> lines;
  for (const std::string& row : cells_) {
    const std::size_t end = row.find_last_not_of(' ');
    lines.push_back(end == std::string::npos ? std::string() : row.substr(0, end + 1));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

void MemoryTerminal::given_row(int row, std::string_view text) { draw({1, row}, text); }

void MemoryTerminal::apply(const Update& update) {
  ++updates_;
  for (const Update::Step& step : update.steps) {
    if (step.scroll_up) {
      scroll_up();
    } else {
      // The hook gets the draw's index, counted from 0 over all updates, before the cells change.
      if (before_draw) before_draw(draws_);
      ++draws_;
      draw(step.at, step.bytes);
    }
  }
  const Position at = update.cursor;
  // Checked after the steps, so their changes to the cells remain when this throws.
  if (!screen_ || at.row < 1 || at.row > size_.rows || at.column < 1 || at.column > size_.columns) {
    throw std::logic_error("cursor outside the screen");
  }
  cursor_ = at;
}

void MemoryTerminal::draw(Position at, std::string_view bytes) {
  // The last byte must fit too: on 80 columns, 10 bytes from column 71 end at 80 and pass, while
  // 11 throw.
  if (!screen_ || at.row < 1 || at.row > size_.rows || at.column < 1 ||
      at.column + static_cast<int>(bytes.size()) - 1 > size_.columns) {
    throw std::logic_error("draw outside the screen");
  }
  cells_[static_cast<std::size_t>(at.row - 1)].replace(static_cast<std::size_t>(at.column - 1),
                                                       bytes.size(), bytes);
}

void MemoryTerminal::scroll_up() {
  if (!screen_) throw std::logic_error("scroll without a screen");
  ++scrolls_;
  // The top row is lost, as no scroll-back is kept; the blank row added below keeps the row count
  // the same.
  cells_.erase(cells_.begin());
  cells_.emplace_back(static_cast<std::size_t>(size_.columns), ' ');
}

void MemoryTerminal::write_plain(std::string_view bytes) {
  if (screen_) throw std::logic_error("plain text on a screen");
  plain_.append(bytes);
}

}  // namespace varnock
