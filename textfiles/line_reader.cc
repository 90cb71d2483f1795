#include "textfiles/line_reader.h"

#include <cstring>

#include "errors/run_time_error.h"
#include "textfiles/text_value.h"

namespace varnock {
namespace {

constexpr char kCarriageReturn = '\x0D';
constexpr char kLineFeed = '\x0A';
constexpr char kEndOfFileMark = '\x1A';

// Makes sure a byte waits at `position`, refilling the buffer from just past
// its last byte when it is used up. False at the physical end of the file.
bool has_next_byte(FileSystem& file_system, FileChannel& channel) {
  if (channel.position < channel.buffer_fill) return true;
  const std::uint64_t next_offset = channel.file_offset + channel.position;
  const IoResult block =
      file_system.read_at(channel.handle, next_offset, channel.buffer.get(), channel.buffer_size);
  if (block.failure != FsFailure::kNone) throw_os_failure(block.failure);
  channel.file_offset = next_offset;
  channel.position = 0;
  channel.buffer_fill = block.count;
  return block.count > 0;
}

FileChannel& input_channel(ChannelTable& table, std::int16_t number) {
  FileChannel& channel = channel_or_raise(table, number);
  if (channel.mode != ChannelMode::Input) throw_error(ErrorNumber::kBadFileMode);
  return channel;
}

// A line too long keeps the bytes that fit, so an explanation can tell
// what the line was made of (LF line ends, say).
void append_checked(std::string& line, const char* bytes, std::size_t count) {
  if (line.size() + count > kMaxTextLength) {
    line.append(bytes, kMaxTextLength - line.size());
    throw_error(ErrorNumber::kTextTooLong);
  }
  line.append(bytes, count);
}

}  // namespace

void read_line(ChannelTable& table, std::int16_t number, std::string& line) {
  FileChannel& channel = input_channel(table, number);
  FileSystem& file_system = table.file_system();
  line.clear();
  bool consumed_any = false;
  while (has_next_byte(file_system, channel)) {
    const char* next = channel.buffer.get() + channel.position;
    const std::size_t left = channel.buffer_fill - channel.position;
    const void* cr = std::memchr(next, kCarriageReturn, left);
    const std::size_t to_cr =
        cr == nullptr ? left : static_cast<std::size_t>(static_cast<const char*>(cr) - next);
    const void* mark = std::memchr(next, kEndOfFileMark, to_cr);
    if (mark != nullptr) {
      const auto to_mark = static_cast<std::size_t>(static_cast<const char*>(mark) - next);
      append_checked(line, next, to_mark);
      channel.position += to_mark;
      if (to_mark > 0) consumed_any = true;
      break;
    }
    append_checked(line, next, to_cr);
    channel.position += to_cr;
    if (to_cr > 0) consumed_any = true;
    if (cr != nullptr) {
      ++channel.position;
      if (has_next_byte(file_system, channel) && channel.buffer[channel.position] == kLineFeed) {
        ++channel.position;
      }
      return;
    }
  }
  if (!consumed_any) throw_error(ErrorNumber::kInputPastEnd);
}

bool at_end(ChannelTable& table, std::int16_t number) {
  FileChannel& channel = input_channel(table, number);
  if (!has_next_byte(table.file_system(), channel)) return true;
  return channel.buffer[channel.position] == kEndOfFileMark;
}

}  // namespace varnock
