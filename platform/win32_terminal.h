#pragma once

#include <string>
#include <string_view>

#include "platform/terminal.h"

namespace varnock {

// The console the process is attached to, reached through CONOUT$ and
// CONIN$ whatever the standard handles are redirected to. What the console
// gets is decided once, at construction:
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
class Win32Terminal final : public Terminal {
 public:
  Win32Terminal();
  Win32Terminal(const Win32Terminal&) = delete;
  Win32Terminal& operator=(const Win32Terminal&) = delete;
  ~Win32Terminal() override;

  bool is_screen() const override { return screen_; }
  // A process with a console always gets it as a screen.
  bool is_present() const override { return screen_; }
  // The console's window, the visible part of its screen buffer.
  Size size() override;
  std::optional<Position> cursor_position() override;
  void apply(const Update& update) override;
  void hide_cursor() override;
  void show_cursor() override;
  void write_plain(std::string_view bytes) override;
  // Throws away keys typed and not yet read.
  void discard_typed_input();

 private:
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
};

// Shows the cursor again if the program hid it. For the console control
// handler, which Windows runs on a thread of its own while the program's
// thread goes on.
void show_cursor_from_control_handler();

// The console cells that show `bytes`, one UTF-16 unit per byte.
std::u16string console_cells(std::string_view bytes);

}  // namespace varnock
