#pragma once

// The pieces of the POSIX terminal that its signal handlers and its tests
// reach.

#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal.h"

namespace varnock {

// For a signal that ends the process: puts the terminal's modes and the
// cursor back as the program found them. Async-signal-safe.
void put_back_terminal_in_signal_handler();

// The pieces of the byte protocol that need no terminal, for their tests.

// The bytes that draw `bytes` into consecutive cells, one cell per byte.
std::string cell_bytes(std::string_view bytes, bool utf8);

// Takes a terminal's answer to the cursor query, "ESC [ row ; column R",
// one byte at a time, and says as soon as the bytes make a whole answer or
// can no longer make one (a number of more digits than a screen has, 0, any
// other byte).
class CursorReportMatcher {
 public:
  enum class State { kPartial, kWhole, kNotAReport };

  State take(char byte);
  // After kWhole.
  Terminal::Position position() const { return {column_, row_}; }

 private:
  enum class Field { kEscape, kBracket, kRow, kColumn, kDone };

  State expect(bool fits, Field next);
  State add_digit(int& number, char digit);
  State refuse();

  Field field_ = Field::kEscape;
  int digits_ = 0;
  int row_ = 0;
  int column_ = 0;
};

// Reads the answer to a cursor query from the terminal `fd`, in the modes
// the query set, waiting until `deadline_ms` on the CLOCK_MONOTONIC clock
// at most, and returns as soon as it is whole. Keys typed before the answer
// are read only as far as they show they are no answer, and are then
// given back to the terminal's input in order, with the answer taken from
// among them if it has come. None when no whole answer came in time.
std::optional<Terminal::Position> read_cursor_report(int fd, long deadline_ms);

// Whether the locale the environment names (LC_ALL, else LC_CTYPE, else
// LANG) uses UTF-8.
bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang);

}  // namespace varnock
