#pragma once

#include <optional>
#include <string_view>

namespace varnock {

// The user's terminal, reached on its own and never through standard
// output, together with the break key. Either a screen of character cells
// that the caller addresses itself, or, where the process has none, a plain
// text stream; `is_screen` tells which, and does not change.
class Terminal {
 public:
  struct Size {
    int columns = 80;
    int rows = 25;
  };
  struct Position {
    int column = 1;  // 1-based
    int row = 1;     // 1-based
  };

  virtual ~Terminal() = default;

  virtual bool is_screen() const = 0;

  // Screen only. The size, and the cursor where the shell left it (none when
  // the terminal does not answer).
  virtual Size size() = 0;
  virtual std::optional<Position> cursor_position() = 0;
  // Draws bytes into consecutive cells of one row from `at`, one cell per
  // byte whatever its value; the caller never passes the row's end.
  virtual void draw(Position at, std::string_view bytes) = 0;
  // Moves every row up by one; the bottom row comes in blank.
  virtual void scroll_up() = 0;
  virtual void place_cursor(Position at) = 0;
  virtual void hide_cursor() = 0;
  // Shows the cursor again in the shape it had when the program started.
  virtual void show_cursor() = 0;

  // Plain stream only: the bytes as they are.
  virtual void write_plain(std::string_view bytes) = 0;

  // From `watch_break_key` on, the break key only sets a request, and the
  // terminal's other interrupt keys do nothing. It is the first call of the
  // set-up, so whatever the rest of the set-up changes is put back however
  // the process ends.
  virtual void watch_break_key() = 0;
  virtual bool break_requested() const = 0;
  virtual void clear_break_request() = 0;
  // Throws away keys typed and not yet read.
  virtual void discard_typed_input() = 0;
  // Puts back everything `watch_break_key` and the rest of the set-up
  // changed on the platform.
  virtual void restore() = 0;
};

}  // namespace varnock
