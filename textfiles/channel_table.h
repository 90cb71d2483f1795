#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "errors/run_time_error.h"
#include "platform/file_system.h"

namespace varnock {

enum class ChannelMode { Input, Output };

// How many bytes an Input channel asks the file system for at a time, when
// the record length does not ask for more. Lines, end answers and errors do
// not depend on it; only the number of read requests does.
inline constexpr std::size_t kInputBlockSize = 64 * 1024;

// One open file, named by its channel number.
struct FileChannel {
  std::int16_t number = 0;
  FileHandle handle;
  ChannelMode mode = ChannelMode::Input;

  // Output only: the bytes the file took, so where the next write lands
  // and where the file ends at its close. An Output channel keeps no data.
  std::uint64_t length_written = 0;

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

// The error number of a failure the file system reported.
[[nodiscard]] ErrorNumber error_for_os_failure(FsFailure failure);

// Throws the RunTimeError of a failure the file system reported.
[[noreturn]] void throw_os_failure(FsFailure failure);

// The open channels, newest first. It owns every FileChannel from its open
// to its close.
class ChannelTable {
 public:
  explicit ChannelTable(FileSystem& file_system) : file_system_(file_system) {}
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;
  ~ChannelTable() { close_all_channels(); }

  // Opens `name` under `number`. An Input file must exist; its first block
  // is read at once. An Output file is emptied at once (or created). On
  // failure raises RunTimeError (64, 5, 55, 7, or the file system's failure)
  // and `number` stays unopened.
  void open_channel(std::string_view name, std::int16_t number, ChannelMode mode,
                    std::int16_t record_length);
  // Closes `number` if it is open; an Output file ends after its last byte
  // written. Never fails.
  void close_channel(std::int16_t number) noexcept;
  void close_all_channels() noexcept;
  // The open channel under `number`, or nullptr.
  [[nodiscard]] FileChannel* find_channel(std::int16_t number);
  // The name the latest open of `number` found its file under in the
  // directory (as asked for when there was none), also after that open
  // failed or the channel was closed; empty when `number` was never opened.
  [[nodiscard]] std::string_view name_found(std::int16_t number) const;

  FileSystem& file_system() { return file_system_; }

 private:
  void open_file(FileChannel& channel, std::string_view name, std::string& name_found);
  std::string& name_record(std::int16_t number);

  struct NameFound {
    std::int16_t number;
    std::string name;
  };

  FileSystem& file_system_;
  std::vector<std::unique_ptr<FileChannel>> channels_;  // oldest first
  std::vector<NameFound> names_found_;                  // one per number ever opened
};

// find_channel, raising 52 when `number` is not open.
FileChannel& channel_or_raise(ChannelTable& table, std::int16_t number);

}  // namespace varnock
