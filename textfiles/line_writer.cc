#include "textfiles/line_writer.h"

#include "errors/run_time_error.h"

namespace varnock {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

FileChannel& output_channel(ChannelTable& table, std::int16_t number) {
  FileChannel& channel = channel_or_raise(table, number);
  if (channel.mode != ChannelMode::Output) throw_error(ErrorNumber::kBadFileMode);
  return channel;
}

// Hands `bytes` to the file in one request and counts the bytes it took,
// also those of a write that failed, since they stay in the file and its
// close must end it after them.
IoResult hand_over(FileSystem& file_system, FileChannel& channel, std::string_view bytes) {
  const IoResult written = file_system.write(channel.handle, bytes);
  channel.length_written += written.count;
  return written;
}

// A reported failure keeps its own number; taking less than was handed
// over, or no space, is a full medium.
void raise_on_failure(const IoResult& written, std::size_t handed) {
  if (written.failure != FsFailure::kNone && written.failure != FsFailure::kDiskFull) {
    throw_os_failure(written.failure);
  }
  if (written.failure == FsFailure::kDiskFull || written.count < handed) {
    throw_error(ErrorNumber::kDiskFull);
  }
}

}  // namespace

void write_text(ChannelTable& table, std::int16_t number, std::string_view text) {
  FileChannel& channel = channel_or_raise(table, number);
  if (text.empty()) return;
  if (channel.mode != ChannelMode::Output) throw_error(ErrorNumber::kBadFileMode);
  raise_on_failure(hand_over(table.file_system(), channel, text), text.size());
}

void end_line(ChannelTable& table, std::int16_t number) {
  FileChannel& channel = output_channel(table, number);
  raise_on_failure(hand_over(table.file_system(), channel, kLineEnd), kLineEnd.size());
}

}  // namespace varnock
