#include "console/console.h"

#include <utility>

#include "console/plain_console.h"
#include "console/screen_console.h"
#include "console/silent_console.h"

namespace varnock {
namespace {

std::unique_ptr<ConsoleOutput> output_for(Terminal& terminal) {
  if (!terminal.is_present()) return std::make_unique<SilentConsole>(terminal);
  if (terminal.is_screen()) return std::make_unique<ScreenConsole>(terminal);
  return std::make_unique<PlainConsole>(terminal);
}

}  // namespace

Console::Console(Terminal& terminal, BreakKey& break_key)
    : break_key_(break_key), output_(output_for(terminal)) {}

void Console::start(std::function<void()> on_break) {
  on_break_ = std::move(on_break);
  // First, so that a signal that ends the process from here on finds the
  // terminal's modes and the cursor to put back.
  break_key_.watch();
  output_->start();
}

void Console::show_text(std::string_view text) {
  if (break_key_.requested()) {
    break_key_.take_request();
    on_break_();
    return;
  }
  output_->show_text(text);
}

void Console::restore() {
  output_->restore_cursor();
  break_key_.restore();
}

}  // namespace varnock
