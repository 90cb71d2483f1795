#pragma once

#include "platform/file_system.h"

namespace varnock {

// Files of the current directory through the system's own calls (Linux,
// Win32). Names are found ignoring ASCII letter case by a scan of the
// directory: the name as spelled when it exists, otherwise the first
// directory entry in byte order that matches, whatever the file system's
// own rule for letter case.
class NativeFileSystem final : public FileSystem {
 public:
  OpenResult open_existing(std::string_view name, AccessMode mode) override;
  OpenResult create_file(std::string_view name) override;
  FsFailure set_length(FileHandle handle, std::uint64_t length) override;
  IoResult read_at(FileHandle handle, std::uint64_t offset, char* buffer,
                   std::size_t size) override;
  IoResult write(FileHandle handle, std::string_view bytes) override;
  IdentityResult identity_of(FileHandle handle) override;
  bool hold_the_same_data(FileHandle a, FileHandle b) override;
  FsFailure close_checked(FileHandle handle) override;
};

}  // namespace varnock
