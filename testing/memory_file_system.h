#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace varnock {

// A directory of files held in memory, with the same name rules as the real
// one, that records what is done to it and fails on request.
class MemoryFileSystem final : public FileSystem {
 public:
  struct Read {
    std::string name;
    std::uint64_t offset;
    std::size_t size;
  };
  struct Write {
    std::string name;
    std::string bytes;  // what was handed over, taken or not
  };

  // Files by their exact name; a test sets them up and reads them back.
  std::map<std::string, std::string> files;
  // Names that are other names of a file (links): opening one opens the
  // file of the name it stands for, which gives the same identity.
  std::map<std::string, std::string> other_names;
  // Pairs of files of identities of their own that hold one data (an
  // overlay's file and the file of the layer beneath it), either way round.
  std::set<std::pair<std::string, std::string>> same_data;

  // Faults, one setting each.
  std::map<std::string, FsFailure> open_fails;  // by exact name, either mode
  std::optional<FsFailure> create_fails;
  std::optional<FsFailure> set_length_fails;
  // A read that reaches `read_fails_from` or past it fails with the kind.
  std::optional<std::uint64_t> read_fails_from;
  FsFailure read_failure = FsFailure::kMediumError;
  // Bytes that still fit on the medium, over all writes; a write takes what
  // fits and reports kDiskFull when it could not take everything.
  std::optional<std::uint64_t> space_left;
  // The write request with this index (from 0) fails with `write_failure`
  // after taking `write_failure_takes` bytes.
  std::optional<std::size_t> write_fails_at;
  FsFailure write_failure = FsFailure::kMediumError;
  std::size_t write_failure_takes = 0;
  std::size_t max_open_files = 16;
  // The close of a handle open on this exact name fails with the kind.
  std::map<std::string, FsFailure> close_fails;

  // What happened.
  std::vector<Read> reads;
  std::vector<Write> writes;
  // "open-read NAME", "open-write NAME", "create NAME", "set-length NAME N",
  // "close NAME", in the order they happened.
  std::vector<std::string> events;

  std::size_t open_handle_count() const { return handles_.size(); }

  OpenResult open_existing(std::string_view name, AccessMode mode) override;
  OpenResult create_file(std::string_view name) override;
  FsFailure set_length(FileHandle handle, std::uint64_t length) override;
  IoResult read_at(FileHandle handle, std::uint64_t offset, char* buffer,
                   std::size_t size) override;
  IoResult write(FileHandle handle, std::string_view bytes) override;
  IdentityResult identity_of(FileHandle handle) override;
  bool hold_the_same_data(FileHandle a, FileHandle b) override;
  FsFailure close_checked(FileHandle handle) override;

 private:
  struct Handle {
    std::string name;
    AccessMode mode;
  };
  std::optional<std::string> find_name(std::string_view name) const;
  std::string file_named(const std::string& name) const;
  OpenResult add_handle(const std::string& name, AccessMode mode);
  const Handle* handle_for(FileHandle handle) const;

  std::map<FileHandle, Handle> handles_;
  std::intptr_t next_handle_ = 3;
};

}  // namespace varnock
