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
//     started detached), one with no window (a process started with
//     CREATE_NO_WINDOW), or only one on a window station nobody sees (a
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

  bool is_screen() const override;
  bool is_present() const override;
  // On POSIX, the size the terminal had when it was opened, which every
  // update is drawn for; on Windows, the console's window, the visible
  // part of its screen buffer.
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
  // The system's own handles, modes and helpers, defined beside that
  // system's implementation (posix_terminal.cc, win32_terminal.cc). There
  // is one terminal per process, and its state is made in static storage:
  // nothing of it comes from the heap, so a start too short of memory
  // still gets as far as its refusal.
  struct State;
  static State& make_state();
  State& state_;
};

}  // namespace varnock
