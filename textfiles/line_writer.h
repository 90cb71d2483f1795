#pragma once

#include <cstdint>
#include <string_view>

#include "textfiles/channel_table.h"

namespace varnock {

// Hands all of `text` to the file system in one request, unchanged. An
// empty text writes nothing. Raises 52 (not open), 54 (Input, non-empty
// text), 61 (the medium took fewer bytes; those it took stay in the file),
// or the file system's failure.
void write_text(ChannelTable& table, std::int16_t number, std::string_view text);

// Writes the line end CR LF in one request. Raises as write_text does.
void end_line(ChannelTable& table, std::int16_t number);

}  // namespace varnock
