#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/memory_file_system.h"
#include "textfiles/channel_table.h"

namespace varnock {

// The file offset of the next byte that Input channel `number` delivers.
std::uint64_t read_position(ChannelTable& table, std::int16_t number);

// The lines of Input channel `number` up to its end, read as the listing
// loop reads them: at_end before every read_line.
std::vector<std::string> read_until_end(ChannelTable& table, std::int16_t number);

// One file read through a channel over an in-memory file system: where the
// tests of the channel layer start.
struct MemoryReader {
  MemoryFileSystem files;
  ChannelTable table{files};

  // Puts `content` in the file `name` and opens it for reading on channel
  // `number`.
  void open(const std::string& content, const std::string& name = "files.bbs",
            std::int16_t number = 1);
};

}  // namespace varnock
