#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/os_failure.h"
#include "errors/run_time_error.h"
#include "platform/file_system.h"

namespace varnock {

enum class ChannelMode { Input, Output };

// How many bytes an Input channel asks the file system for at a time.
// Lines, end answers and errors do not depend on it; only the number of
// read requests does.
inline constexpr std::size_t kInputBlockSize = 64 * 1024;

// One open file, named by its channel number.
struct FileChannel {
  std::int16_t number = 0;
  FileHandle handle;
  ChannelMode mode = ChannelMode::Input;

  // Output only: the bytes the file took, so where the next write lands
  // and where the file ends at its close. An Output channel keeps no data.
  std::uint64_t length_written = 0;
  // Output only: the file was left as it was found, not emptied, because
  // an input still to come was refused; its close cuts nothing.
  bool kept_as_found = false;

  // Input only: the read-ahead. `buffer` holds `buffer_size` bytes, of
  // which the first `buffer_fill` are the file's from `file_offset` on;
  // `position` indexes the next byte to deliver.
  std::uint64_t file_offset = 0;
  std::size_t buffer_size = 0;
  std::size_t position = 0;
  std::size_t buffer_fill = 0;
  std::unique_ptr<char[]> buffer;
};

// The name the file system gets: the first 255 characters of `name`.
// Raises 64 when they are none or hold a wildcard ("*" or "?").
[[nodiscard]] std::string_view checked_file_name(std::string_view name);

// The open channels, newest first. It owns every FileChannel from its open
// to its close.
class ChannelTable {
 public:
  explicit ChannelTable(FileSystem& file_system) : file_system_(file_system) {}
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;
  ~ChannelTable() { close_all_channels(); }

  // Opens `name` under `number`. An Input file must exist; its first block
  // is read at once. An Output file is emptied at once (or created), but
  // first it is compared with every open Input file and with each of
  // `inputs_to_come` as it would be opened now: when it is the same file
  // as one of them, through whatever links, it is closed untouched and 55
  // is raised. When the file system refuses one of `inputs_to_come` (for
  // whose it is, as no regular file, as one that may not be read), the
  // Output file is opened but kept as it was found (kept_as_found), and
  // that input's own open, which comes next, raises the refusal seen then:
  // a run that can't read its settings never empties its page. On failure
  // raises RunTimeError (64, 5, 55, 7, or the file system's failure) and
  // `number` stays unopened.
  void open_channel(std::string_view name, std::int16_t number, ChannelMode mode,
                    std::initializer_list<std::string_view> inputs_to_come = {});
  // Closes `number` if it is open; an Output file ends after its last byte
  // written. Never fails: for an input, or a run that has failed already.
  void close_channel(std::int16_t number) noexcept;
  // The same, and raises the file system's failure to end the file or to
  // close it (a network or user-space file system may report a failed
  // write only then). The number is closed either way.
  void close_channel_checked(std::int16_t number);
  void close_all_channels() noexcept;
  // The open channel under `number`, or nullptr.
  [[nodiscard]] FileChannel* find_channel(std::int16_t number);
  // The name the latest open of `number` found its file under in the
  // directory (as asked for when there was none), also after that open
  // failed or the channel was closed; empty when `number` was never opened.
  [[nodiscard]] std::string_view name_found(std::int16_t number) const;
  // Why the file system refused the file of the latest open of `number`
  // because of who owns it or a link to it, in words to follow its name;
  // empty when it did not.
  [[nodiscard]] std::string_view refusal(std::int16_t number) const;
  // The name of the input an Output file was found to be the same file as,
  // when its open raised 55 for that; empty otherwise.
  [[nodiscard]] std::string_view same_file_as() const { return same_file_as_; }

  FileSystem& file_system() { return file_system_; }

 private:
  struct NameFound {
    std::int16_t number;
    std::string name;
    std::string refusal;
  };
  // An input still to come that the file system refused when an Output
  // file was opened, under the name it was asked for.
  struct RefusedInput {
    std::string asked;
    OpenResult result;
  };

  void open_file(FileChannel& channel, std::string_view name, NameFound& record,
                 std::initializer_list<std::string_view> inputs_to_come);
  OpenResult open_output(std::string_view name, NameFound& record);
  [[nodiscard]] std::string input_same_as(FileHandle output,
                                          std::initializer_list<std::string_view> inputs_to_come);
  [[nodiscard]] bool is_same_file(FileHandle output, FileIdentity output_identity,
                                  FileHandle input);
  NameFound& name_record(std::int16_t number);
  // Takes `number` out of the table, still open; nullptr when it is not.
  std::unique_ptr<FileChannel> take_channel(std::int16_t number) noexcept;
  FsFailure close_file(FileChannel& channel);

  FileSystem& file_system_;
  std::vector<std::unique_ptr<FileChannel>> channels_;  // oldest first
  std::vector<NameFound> names_found_;                  // one per number ever opened
  std::string same_file_as_;
  std::optional<RefusedInput> refused_input_;
};

// find_channel, raising 52 when `number` is not open.
FileChannel& channel_or_raise(ChannelTable& table, std::int16_t number);

}  // namespace varnock
