#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace varnock {

// The user's terminal, reached on its own and never through standard
// output. Either a screen of character cells that the caller addresses
// itself, or a plain text stream: on a terminal that takes no escape
// sequences, or on standard error where the process has no terminal at
// all. `is_screen` and `is_present` tell which, and do not change.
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
  // What one operation of the caller changes on the screen, carried out in
  // order: runs of bytes drawn into consecutive cells of one row, one cell
  // per byte whatever its value (a run never passes the row's end), and
  // scrolls of every row up by one, the bottom row coming in blank. Then the
  // cursor is placed at `cursor`. The bytes are views into the caller's
  // text, which outlives the update.
  struct Update {
    struct Step {
      bool scroll_up = false;  // else a draw of `bytes` from `at`
      Position at;
      std::string_view bytes;
    };
    std::vector<Step> steps;
    Position cursor;

    void draw(Position at, std::string_view bytes) { steps.push_back({false, at, bytes}); }
    void scroll_up() { steps.push_back({true, {}, {}}); }
  };

  virtual ~Terminal() = default;

  virtual bool is_screen() const = 0;
  // False when the process has no terminal to show anything on (no
  // controlling terminal, or not in its foreground); the plain text stream
  // is then standard error.
  virtual bool is_present() const = 0;

  // Screen only. The size, and the cursor where the shell left it (none when
  // the terminal does not answer).
  virtual Size size() = 0;
  virtual std::optional<Position> cursor_position() = 0;
  // Hands the whole update to the device at once.
  virtual void apply(const Update& update) = 0;
  virtual void hide_cursor() = 0;
  // Shows the cursor again in the shape it had when the program started.
  virtual void show_cursor() = 0;

  // Plain stream only: the bytes as they are.
  virtual void write_plain(std::string_view bytes) = 0;

  // Throws away keys typed and not yet read (none without a terminal).
  virtual void discard_typed_input() = 0;
};

}  // namespace varnock
