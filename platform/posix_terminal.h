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

// The position in the last complete "ESC [ row ; column R" of `answer`,
// which may be preceded by keys typed ahead; none when there is no such
// answer or its numbers are out of range.
std::optional<Terminal::Position> parse_cursor_report(std::string_view answer);

// Whether the locale the environment names (LC_ALL, else LC_CTYPE, else
// LANG) uses UTF-8.
bool locale_is_utf8(const char* lc_all, const char* lc_ctype, const char* lang);

}  // namespace varnock
