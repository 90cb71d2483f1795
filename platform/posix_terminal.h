#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal.h"

namespace varnock {

// The process's controlling terminal, opened on its own. What the console
// gets is decided once, at construction:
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
class PosixTerminal final : public Terminal {
 public:
  PosixTerminal();
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;
  ~PosixTerminal() override;

  bool is_screen() const override { return screen_; }
  bool is_present() const override { return tty_ >= 0; }
  Size size() override;
  // Waits at most kCursorReportTimeoutMs for the answer. Asks nothing, and
  // answers none, while typed input is waiting: reading past it to the
  // answer would take those keys from the shell.
  std::optional<Position> cursor_position() override;
  // Sends the whole update in one write.
  void apply(const Update& update) override;
  void hide_cursor() override;
  void show_cursor() override;
  void write_plain(std::string_view bytes) override;
  // Throws away keys typed and not yet read.
  void discard_typed_input();

  static constexpr int kCursorReportTimeoutMs = 250;

 private:
  void send(std::string_view bytes);

  int tty_ = -1;  // the controlling terminal, open for reading and writing
  bool screen_ = false;
  int plain_fd_ = -1;  // where a plain text stream goes
  bool utf8_ = false;
  int rows_ = 25;
};

// For a signal that ends the process: puts the terminal's modes and the
// cursor back as the program found them. Async-signal-safe.
void put_back_terminal_in_signal_handler();

// The pieces of the byte protocol that need no terminal, for their tests.

// The bytes that draw `bytes` into consecutive cells, one cell per byte.
std::string cell_bytes(std::string_view bytes, bool utf8);

// The position in the last complete "ESC [ row ; column R" of `answer`,
// which may be preceded by keys typed ahead; none when there is no such
// answer or its numbers are out of range.
std::optional<Terminal::Position> parse_cursor_report(std::string_view answer);

// Whether the locale the environment names (LC_ALL, else LC_CTYPE, else
// LANG) uses UTF-8.
bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang);

}  // namespace varnock
