/*
 * Writes console texts straight to the terminal as a plain stream, skipping empty ones.
 */
#include "console/plain_console.h"

namespace varnock {

void PlainConsole::new_line() { terminal_.write_plain("\n"); }

void PlainConsole::put_text(std::string_view text) {
  if (!text.empty()) terminal_.write_plain(text);
}

}  // namespace varnock
