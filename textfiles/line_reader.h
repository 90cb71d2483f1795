#pragma once

#include <cstdint>
#include <string>

#include "textfiles/channel_table.h"

namespace varnock {

// Reads the next line of an Input channel into `line` (replacing what it
// held), without its line end. A line ends at CR; one LF directly after the
// CR belongs to the line end. A 0x1A ends the file's data and is never
// consumed. Raises 52 (not open), 54 (not Input), 62 (no data left; nothing
// consumed), 15 (longer than kMaxTextLength; `line` holds its first
// kMaxTextLength bytes), or the file system's failure.
void read_line(ChannelTable& table, std::int16_t number, std::string& line);

// True when no data is left: the physical end of the file, or a 0x1A next.
// Consumes nothing. Raises 52 (not open), 54 (Output), or the file system's
// failure.
[[nodiscard]] bool at_end(ChannelTable& table, std::int16_t number);

}  // namespace varnock
