#include "textfiles/channel_table.h"

#include <algorithm>

namespace varnock {
namespace {

constexpr std::size_t kMaxNameLength = 255;

}  // namespace

std::string_view checked_file_name(std::string_view name) {
  const std::string_view used = name.substr(0, kMaxNameLength);
  if (used.empty() || used.find_first_of("*?") != std::string_view::npos) {
    throw_error(ErrorNumber::kBadFileName);
  }
  return used;
}

ErrorNumber error_for_os_failure(FsFailure failure) {
  switch (failure) {
    case FsFailure::kNotFound:
      return ErrorNumber::kFileNotFound;
    case FsFailure::kPathNotFound:
      return ErrorNumber::kPathNotFound;
    case FsFailure::kTooManyOpenFiles:
      return ErrorNumber::kTooManyFiles;
    case FsFailure::kAccessDenied:
    case FsFailure::kLocked:
      return ErrorNumber::kAccessDenied;
    case FsFailure::kNotRegularFile:
      return ErrorNumber::kDeviceUnavailable;
    case FsFailure::kNoMemory:
      return ErrorNumber::kOutOfMemory;
    case FsFailure::kInvalidDrive:
      return ErrorNumber::kDeviceUnavailable;
    case FsFailure::kDriveNotReady:
      return ErrorNumber::kDiskNotReady;
    case FsFailure::kMediumError:
      return ErrorNumber::kDeviceIoError;
    case FsFailure::kOutOfPaper:
      return ErrorNumber::kOutOfPaper;
    case FsFailure::kGeneralFailure:
      return ErrorNumber::kDeviceFault;
    case FsFailure::kNotSameDevice:
      return ErrorNumber::kRenameAcrossDisks;
    case FsFailure::kInvalidHandle:
      return ErrorNumber::kBadFileHandle;
    case FsFailure::kDiskFull:
      return ErrorNumber::kDiskFull;
    case FsFailure::kDamagedMemory:
      return ErrorNumber::kMemoryDamaged;
    case FsFailure::kNone:
    case FsFailure::kOther:
      break;
  }
  return ErrorNumber::kPathFileAccessError;
}

void throw_os_failure(FsFailure failure) {
  throw RunTimeError{error_for_os_failure(failure), failure};
}

void ChannelTable::open_channel(std::string_view name, std::int16_t number, ChannelMode mode,
                                std::int16_t record_length) {
  const std::string_view used_name = checked_file_name(name);
  const auto record_size = static_cast<std::size_t>(std::max<int>(record_length, 0));
  if (mode == ChannelMode::Input && record_size < 1) throw_error(ErrorNumber::kInvalidArgument);
  if (find_channel(number) != nullptr) throw_error(ErrorNumber::kFileAlreadyOpen);

  auto channel = std::make_unique<FileChannel>();
  channel->number = number;
  channel->mode = mode;
  if (mode == ChannelMode::Input) {
    channel->buffer_size = std::max(record_size, kInputBlockSize);
    channel->buffer = std::make_unique<char[]>(channel->buffer_size);
  }
  channels_.reserve(channels_.size() + 1);
  // Names go to the file system as spelled; it compares them without regard
  // to letter case.
  std::string& found = name_record(number);
  found = used_name;
  open_file(*channel, used_name, found);
  channels_.push_back(std::move(channel));
}

// The name goes into `name_found` as soon as the file system tells it, so
// it is there when the open then fails.
void ChannelTable::open_file(FileChannel& channel, std::string_view name, std::string& name_found) {
  if (channel.mode == ChannelMode::Input) {
    OpenResult opened = file_system_.open_existing(name, AccessMode::kReadOnly);
    name_found = std::move(opened.name);
    if (opened.failure != FsFailure::kNone) throw_os_failure(opened.failure);
    channel.handle = opened.handle;
    const IoResult first_block =
        file_system_.read_at(channel.handle, 0, channel.buffer.get(), channel.buffer_size);
    if (first_block.failure != FsFailure::kNone) {
      file_system_.close(channel.handle);
      throw_os_failure(first_block.failure);
    }
    channel.buffer_fill = first_block.count;
    return;
  }
  OpenResult opened = file_system_.open_existing(name, AccessMode::kWriteOnly);
  name_found = std::move(opened.name);
  if (opened.failure == FsFailure::kNone) {
    const FsFailure cut = file_system_.set_length(opened.handle, 0);
    if (cut != FsFailure::kNone) {
      file_system_.close(opened.handle);
      throw_os_failure(cut);
    }
  } else if (opened.failure == FsFailure::kNotFound) {
    opened = file_system_.create_file(name);
    name_found = std::move(opened.name);
    if (opened.failure != FsFailure::kNone) throw_os_failure(opened.failure);
  } else {
    throw_os_failure(opened.failure);
  }
  channel.handle = opened.handle;
}

void ChannelTable::close_channel(std::int16_t number) noexcept {
  const auto found =
      std::find_if(channels_.begin(), channels_.end(),
                   [number](const auto& channel) { return channel->number == number; });
  if (found == channels_.end()) return;
  const std::unique_ptr<FileChannel> channel = std::move(*found);
  channels_.erase(found);
  if (channel->mode == ChannelMode::Output) {
    (void)file_system_.set_length(channel->handle, channel->length_written);
  }
  file_system_.close(channel->handle);
}

void ChannelTable::close_all_channels() noexcept {
  while (!channels_.empty()) close_channel(channels_.back()->number);
}

FileChannel* ChannelTable::find_channel(std::int16_t number) {
  for (const auto& channel : channels_) {
    if (channel->number == number) return channel.get();
  }
  return nullptr;
}

std::string_view ChannelTable::name_found(std::int16_t number) const {
  for (const NameFound& record : names_found_) {
    if (record.number == number) return record.name;
  }
  return {};
}

std::string& ChannelTable::name_record(std::int16_t number) {
  for (NameFound& record : names_found_) {
    if (record.number == number) return record.name;
  }
  return names_found_.emplace_back(NameFound{number, {}}).name;
}

FileChannel& channel_or_raise(ChannelTable& table, std::int16_t number) {
  FileChannel* channel = table.find_channel(number);
  if (channel == nullptr) throw_error(ErrorNumber::kBadFileNumber);
  return *channel;
}

}  // namespace varnock
