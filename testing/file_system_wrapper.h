#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/file_system.h"

namespace varnock {

// A file system that hands every call on to `target`. A test derives from
// it and overrides only the calls it changes, to inject a fault or to shape
// an answer; `target` must outlive the wrapper.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}

  OpenResult open_existing(std::string_view name, AccessMode mode) override {
    return target_.open_existing(name, mode);
  }
  OpenResult create_file(std::string_view name) override { return target_.create_file(name); }
  FsFailure set_length(FileHandle handle, std::uint64_t length) override {
    return target_.set_length(handle, length);
  }
  IoResult read_at(FileHandle handle, std::uint64_t offset, char* buffer,
                   std::size_t size) override {
    return target_.read_at(handle, offset, buffer, size);
  }
  IoResult write(FileHandle handle, std::string_view bytes) override {
    return target_.write(handle, bytes);
  }
  IdentityResult identity_of(FileHandle handle) override { return target_.identity_of(handle); }
  bool hold_the_same_data(FileHandle a, FileHandle b) override {
    return target_.hold_the_same_data(a, b);
  }
  FsFailure close_checked(FileHandle handle) override { return target_.close_checked(handle); }

  FileSystem& target() { return target_; }

 private:
  FileSystem& target_;
};

}  // namespace varnock
