#include "textfiles/line_writer.h"

#include "errors/run_time_error.h"

namespace varnock {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

FileChannel& output_channel(ChannelTable& table, std::int16_t number) {
  FileChannel& channel = channel_or_raise(table, number);
  if (channel.mode != ChannelMode::Output) raise(ErrorNumber::kBadFileMode);
  return channel;
}

// Counts the bytes the file took, also those of a write that failed, since
// they stay in the file and its close must end it after them.
void write_all(FileSystem& file_system, FileChannel& channel, std::string_view bytes) {
  const IoResult written = file_system.write(channel.handle, bytes);
  channel.file_offset += written.count;
  channel.position += written.count;
  if (written.failure != FsFailure::kNone && written.failure != FsFailure::kDiskFull) {
    throw RunTimeError{error_for_os_failure(written.failure)};
  }
  if (written.failure == FsFailure::kDiskFull || written.count < bytes.size()) {
    raise(ErrorNumber::kDiskFull);
  }
}

}  // namespace

void write_text(ChannelTable& table, std::int16_t number, std::string_view text) {
  FileChannel& channel = channel_or_raise(table, number);
  if (text.empty()) return;
  if (channel.mode != ChannelMode::Output) raise(ErrorNumber::kBadFileMode);
  write_all(table.file_system(), channel, text);
}

void end_line(ChannelTable& table, std::int16_t number) {
  FileChannel& channel = output_channel(table, number);
  write_all(table.file_system(), channel, kLineEnd);
  channel.position = 0;
}

}  // namespace varnock
