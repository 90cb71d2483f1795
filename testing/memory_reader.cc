/*
 * Drives the channel layer over in-memory files, to read lines and check positions.
 */
#include "testing/memory_reader.h"

#include "textfiles/line_reader.h"

namespace varnock {

// The channel must be in the table, as the lookup's result is dereferenced at once.
std::uint64_t read_position(ChannelTable& table, std::int16_t number) {
  const FileChannel& channel = *table.find_channel(number);
  return channel.file_offset + channel.position;
}

std::vector<std::string> read_until_end(ChannelTable& table, std::int16_t number) {
  std::vector<std::string> lines;
  std::string line;
  while (!at_end(table, number)) {
    read_line(table, number, line);
    lines.push_back(line);
  }
  return lines;
}

void MemoryReader::open(const std::string& content, const std::string& name, std::int16_t number) {
  // Stored first, because opening looks the name up.
  files.files[name] = content;
  table.open_channel(name, number, ChannelMode::Input);
}

}  // namespace varnock
