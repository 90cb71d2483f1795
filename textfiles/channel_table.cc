#include "textfiles/channel_table.h"

#include <algorithm>
#include <utility>

namespace varnock {
namespace {

constexpr std::size_t kMaxNameLength = 255;

// Whether the file system would not give the file at all as it stands:
// refused for whose it is, no regular file, one that may not be read. A
// missing file, or a shortage of handles or memory, is not such a refusal.
bool is_refusal(FsFailure failure) {
  return failure == FsFailure::kAccessDenied || failure == FsFailure::kNotRegularFile;
}

}  // namespace

std::string_view checked_file_name(std::string_view name) {
  // The cut comes before the checks, so a "*" as the 260th character of a long name is dropped and
  // raises nothing. The result is a view into the caller's text, which must outlive it.
  const std::string_view used = name.substr(0, kMaxNameLength);
  if (used.empty() || used.find_first_of("*?") != std::string_view::npos) {
    throw_error(ErrorNumber::kBadFileName);
  }
  return used;
}

void ChannelTable::open_channel(std::string_view name, std::int16_t number, ChannelMode mode,
                                std::initializer_list<std::string_view> inputs_to_come) {
  const std::string_view used_name = checked_file_name(name);
  if (find_channel(number) != nullptr) throw_error(ErrorNumber::kFileAlreadyOpen);

  // Names go to the file system as spelled; it compares them without regard
  // to letter case. The name is kept first, so that a report of memory
  // running short for the channel names its file.
  NameFound& record = name_record(number);
  record.name = used_name;
  record.refusal.clear();
  auto channel = std::make_unique<FileChannel>();
  channel->number = number;
  channel->mode = mode;
  if (mode == ChannelMode::Input) {
    channel->buffer_size = kInputBlockSize;
    channel->buffer = std::make_unique<char[]>(channel->buffer_size);
  }
  channels_.reserve(channels_.size() + 1);
  open_file(*channel, used_name, record, inputs_to_come);
  channels_.push_back(std::move(channel));
}

// The name goes into `record` as soon as the file system tells it, so it
// is there when the open then fails.
void ChannelTable::open_file(FileChannel& channel, std::string_view name, NameFound& record,
                             std::initializer_list<std::string_view> inputs_to_come) {
  if (channel.mode == ChannelMode::Input) {
    OpenResult opened = refused_input_ && refused_input_->asked == name
                            ? std::exchange(refused_input_, std::nullopt)->result
                            : file_system_.open_existing(name, AccessMode::kReadOnly);
    record.name = std::move(opened.name);
    record.refusal = std::move(opened.refusal);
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
  const OpenResult opened = open_output(name, record);
  std::string same = input_same_as(opened.handle, inputs_to_come);
  if (!same.empty()) {
    file_system_.close(opened.handle);
    same_file_as_ = std::move(same);
    throw_error(ErrorNumber::kFileAlreadyOpen);
  }
  channel.handle = opened.handle;
  if (refused_input_) {
    channel.kept_as_found = true;
    return;
  }
  if (const FsFailure cut = file_system_.set_length(opened.handle, 0); cut != FsFailure::kNone) {
    file_system_.close(opened.handle);
    throw_os_failure(cut);
  }
}

// The existing file, or a new one when there is none; nothing emptied yet.
OpenResult ChannelTable::open_output(std::string_view name, NameFound& record) {
  OpenResult opened = file_system_.open_existing(name, AccessMode::kWriteOnly);
  // Only a missing file leads to a creation; a denied access, for example, goes on to the throw
  // below with its own failure.
  if (opened.failure == FsFailure::kNotFound) opened = file_system_.create_file(name);
  record.name = std::move(opened.name);
  record.refusal = std::move(opened.refusal);
  if (opened.failure != FsFailure::kNone) throw_os_failure(opened.failure);
  return opened;
}

// The name of the input that `output` is the same file as, or nothing. An
// input still to come that can't be opened now is none: its own open will
// say why, and when the file system refused it, with what it said now.
std::string ChannelTable::input_same_as(FileHandle output,
                                        std::initializer_list<std::string_view> inputs_to_come) {
  const IdentityResult page = file_system_.identity_of(output);
  if (page.failure != FsFailure::kNone) {
    file_system_.close(output);
    throw_os_failure(page.failure);
  }
  for (const auto& channel : channels_) {
    if (channel->mode == ChannelMode::Input &&
        is_same_file(output, page.identity, channel->handle)) {
      return std::string(name_found(channel->number));
    }
  }
  for (const std::string_view input : inputs_to_come) {
    OpenResult opened = file_system_.open_existing(input, AccessMode::kReadOnly);
    if (is_refusal(opened.failure) && !refused_input_) {
      refused_input_ = RefusedInput{std::string(input), std::move(opened)};
      continue;
    }
    if (opened.failure != FsFailure::kNone) continue;
    const bool same = is_same_file(output, page.identity, opened.handle);
    file_system_.close(opened.handle);
    if (same) return opened.name;
  }
  return {};
}

bool ChannelTable::is_same_file(FileHandle output, FileIdentity output_identity, FileHandle input) {
  const IdentityResult identity = file_system_.identity_of(input);
  if (identity.failure != FsFailure::kNone) return false;
  return identity.identity == output_identity || file_system_.hold_the_same_data(output, input);
}

// Ends an Output file after its last byte written, then closes the file:
// the first failure of the two.
FsFailure ChannelTable::close_file(FileChannel& channel) {
  FsFailure ended = FsFailure::kNone;
  if (channel.mode == ChannelMode::Output && !channel.kept_as_found) {
    ended = file_system_.set_length(channel.handle, channel.length_written);
  }
  const FsFailure closed = file_system_.close_checked(channel.handle);
  return ended != FsFailure::kNone ? ended : closed;
}

std::unique_ptr<FileChannel> ChannelTable::take_channel(std::int16_t number) noexcept {
  const auto found =
      std::find_if(channels_.begin(), channels_.end(),
                   [number](const auto& channel) { return channel->number == number; });
  if (found == channels_.end()) return nullptr;
  // Ownership moves out before the erase, which would otherwise destroy the channel with its slot.
  std::unique_ptr<FileChannel> channel = std::move(*found);
  channels_.erase(found);
  return channel;
}

void ChannelTable::close_channel(std::int16_t number) noexcept {
  if (const std::unique_ptr<FileChannel> channel = take_channel(number)) {
    (void)close_file(*channel);
  }
}

void ChannelTable::close_channel_checked(std::int16_t number) {
  const std::unique_ptr<FileChannel> channel = take_channel(number);
  if (!channel) return;
  if (const FsFailure failure = close_file(*channel); failure != FsFailure::kNone) {
    throw_os_failure(failure);
  }
}

// Closes the newest first. The loop ends because each pass removes one entry, numbers being unique
// among open channels.
void ChannelTable::close_all_channels() noexcept {
  while (!channels_.empty()) close_channel(channels_.back()->number);
}

// The pointer stays good while other channels open and close, since the table moves only the
// owning pointers; it ends with its own channel's close.
FileChannel* ChannelTable::find_channel(std::int16_t number) {
  for (const auto& channel : channels_) {
    if (channel->number == number) return channel.get();
  }
  return nullptr;
}

// The view points into the record: a later open of this number, or the first open of another, can
// invalidate it, so copy it to keep it.
std::string_view ChannelTable::name_found(std::int16_t number) const {
  for (const NameFound& record : names_found_) {
    if (record.number == number) return record.name;
  }
  return {};
}

std::string_view ChannelTable::refusal(std::int16_t number) const {
  for (const NameFound& record : names_found_) {
    if (record.number == number) return record.refusal;
  }
  return {};
}

// Records are reused and never removed. Adding one may move the others, so a reference from here
// holds only until the next new number.
ChannelTable::NameFound& ChannelTable::name_record(std::int16_t number) {
  for (NameFound& record : names_found_) {
    if (record.number == number) return record;
  }
  return names_found_.emplace_back(NameFound{number, {}, {}});
}

FileChannel& channel_or_raise(ChannelTable& table, std::int16_t number) {
  FileChannel* channel = table.find_channel(number);
  if (channel == nullptr) throw_error(ErrorNumber::kBadFileNumber);
  return *channel;
}

}  // namespace varnock
