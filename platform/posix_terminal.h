#pragma once

#include <csignal>
#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal.h"

namespace varnock {

// The process's controlling terminal, opened on its own, and the break
// key as SIGINT. Without a controlling terminal in the foreground (cron,
// a service, a pipeline in the background), the console becomes plain text
// on standard error.
//
// Screen output uses xterm-compatible sequences: cursor addressing, a line
// feed on the bottom row to scroll, and cursor hiding unless TERM is unset
// or "dumb". Bytes outside 0x20-0x7E are drawn as their PC glyphs when the
// locale is UTF-8, otherwise as "?", so each byte takes exactly one cell.
class PosixTerminal final : public Terminal {
 public:
  PosixTerminal();
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;
  ~PosixTerminal() override;

  bool is_screen() const override { return tty_ >= 0; }
  Size size() override;
  std::optional<Position> cursor_position() override;
  void draw(Position at, std::string_view bytes) override;
  void scroll_up() override;
  void place_cursor(Position at) override;
  void hide_cursor() override;
  void show_cursor() override;
  void write_plain(std::string_view bytes) override;
  void watch_break_key() override;
  bool break_requested() override;
  void clear_break_request() override;
  void discard_typed_input() override;
  void restore() override;

 private:
  void send(std::string_view bytes);
  void append_cell(std::string& out, unsigned char byte) const;

  int tty_ = -1;
  bool cursor_control_ = false;  // TERM names a terminal that takes ESC [ ? 25
  bool utf8_ = false;
  int rows_ = 25;
  bool watching_ = false;
  struct sigaction saved_int_ {};
  struct sigaction saved_quit_ {};
  struct sigaction saved_tstp_ {};
  struct sigaction saved_term_ {};
  struct sigaction saved_hup_ {};
  struct sigaction saved_pipe_ {};
  struct sigaction saved_xfsz_ {};
  sigset_t saved_mask_{};
};

}  // namespace varnock
