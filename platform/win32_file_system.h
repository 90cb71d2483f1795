#pragma once

#include <cstdint>

#include "platform/file_system.h"

namespace varnock {

// Files of the current directory through the Win32 file API. Names are
// found as the file system finds them: NTFS and FAT match them whatever the
// letter case, and an existing file keeps its own spelling when it is
// rewritten.
class Win32FileSystem final : public FileSystem {
 public:
  OpenResult open_existing(std::string_view name, AccessMode mode) override;
  OpenResult create_file(std::string_view name) override;
  FsFailure set_length(FileHandle handle, std::uint64_t length) override;
  IoResult read_at(FileHandle handle, std::uint64_t offset, char* buffer,
                   std::size_t size) override;
  IoResult write(FileHandle handle, std::string_view bytes) override;
  void close(FileHandle handle) override;
};

// The kind of failure a Win32 error code (GetLastError) stands for.
FsFailure failure_for_win32_error(std::uint32_t error);

}  // namespace varnock
