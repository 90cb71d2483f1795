#pragma once

#include <optional>
#include <string_view>

#include "platform/terminal.h"

namespace varnock {

// The system's terminal, reached on its own and never through standard
// output. What the console gets is decided once, at construction.
//
// On POSIX, the process's controlling terminal (/dev/tty):
//
//   - a screen, when the process has a controlling terminal, is in its
//     foreground, and TERM names a terminal (set and not "dumb");
//   - a plain text stream on that terminal, when TERM is unset or "dumb":
//     no escape sequence is ever sent to it;
//   - a plain text stream on standard error, when there is no controlling
//     terminal or the process is not in its foreground (cron, a service, a
//     background job, which the terminal would stop for drawing on it).
//
// Screen output uses ECMA-48 / xterm sequences only; every one the program
// sends is listed here:
//
//   ESC [ row ; column H   move the cursor (1-based); also ends the
//                          terminal's own pending wrap after a draw that
//                          filled a row's last cell
//   ESC [ m                normal rendition, sent before drawing: the
//                          console's one colour, light grey on black
//   LF on the bottom row   scroll the whole screen up by one row
//   ESC [ ? 25 l / h       hide / show the text cursor
//   ESC [ 6 n              ask where the cursor is; the answer is
//                          ESC [ row ; column R
//
// Bytes outside 0x20-0x7E are drawn as their code page 437 glyphs in UTF-8
// when the locale is UTF-8, otherwise as "?", so each byte takes exactly one
// cell and none acts as a control.
//
// On Windows, the console the process is attached to, through CONOUT$ and
// CONIN$ whatever the standard handles are redirected to:
//
//   - a screen, when the process has a console that a user can see: cells
//     are written with WriteConsoleOutputCharacterW in the colours the
//     console had at the start, and the size and the start cursor come
//     from the screen buffer (no question is sent, so nothing can go
//     unanswered);
//   - a plain text stream on standard error, when it has none (a process
//     started detached) or only one on a window station nobody sees (a
//     service, a task that Task Scheduler runs while nobody is logged on).
//
// Every byte is drawn as its code page 437 glyph, one cell each: cells are
// written directly, so control bytes and 0x80-0xFF never move the cursor
// and the console never wraps or scrolls by itself.
class NativeTerminal final : public Terminal {
 public:
  NativeTerminal();
  NativeTerminal(const NativeTerminal&) = delete;
  NativeTerminal& operator=(const NativeTerminal&) = delete;
  ~NativeTerminal() override;

  bool is_screen() const override { return screen_; }
  bool is_present() const override;
  // On Windows, the console's window, the visible part of its screen
  // buffer.
  Size size() override;
  // On POSIX it waits half a second at most for the answer; one that comes
  // later is taken at the run's end (show_cursor), the terminal's echo off
  // until then. It asks nothing, and answers none, while typed input is
  // waiting: reading past it to the answer would take those keys from the
  // shell.
  std::optional<Position> cursor_position() override;
  // On POSIX the whole update goes out in one write.
  void apply(const Update& update) override;
  void hide_cursor() override;
  void show_cursor() override;
  void write_plain(std::string_view bytes) override;
  void discard_typed_input() override;

 private:
#ifdef _WIN32
  bool read_window();
  void draw(Position at, std::string_view bytes);
  void scroll_up();

  void* output_ = nullptr;  // CONOUT$, or none without a console
  void* input_ = nullptr;   // CONIN$
  bool screen_ = false;
  unsigned short attributes_ = 0;  // the colours at the start
  // The window within the screen buffer, in buffer cells (0-based).
  int left_ = 0;
  int top_ = 0;
  int right_ = 79;
  int bottom_ = 24;
  int buffer_width_ = 80;
#else
  void send(std::string_view bytes);
  bool enter_quiet_modes();
  void leave_quiet_modes();
  void take_late_cursor_report();

  int tty_ = -1;  // the controlling terminal, open for reading and writing
  bool screen_ = false;
  int plain_fd_ = -1;  // where a plain text stream goes
  bool utf8_ = false;
  int rows_ = 25;
#endif
};

}  // namespace varnock
