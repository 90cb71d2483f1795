#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fs_failure.h"

namespace varnock {

// An open file, as the file system that opened it knows it: a descriptor on
// POSIX, a HANDLE on Windows. Only that file system looks inside; everyone
// else keeps it and hands it back. The default one stands for no file.
class FileHandle {
 public:
  constexpr FileHandle() = default;
  static constexpr FileHandle of(std::intptr_t native) { return FileHandle(native); }

  constexpr bool is_open() const { return open_; }
  constexpr std::intptr_t native() const { return native_; }

  friend constexpr bool operator==(const FileHandle&, const FileHandle&) = default;
  // Some order, so that handles can be the keys of a map.
  friend constexpr bool operator<(const FileHandle& a, const FileHandle& b) {
    return a.native_ < b.native_ || (a.native_ == b.native_ && a.open_ < b.open_);
  }

 private:
  constexpr explicit FileHandle(std::intptr_t native) : native_(native), open_(true) {}

  std::intptr_t native_ = 0;
  bool open_ = false;
};

struct [[nodiscard]] OpenResult {
  FsFailure failure = FsFailure::kNone;
  FileHandle handle;
  // The name the file was found under in the directory ("FILES.BBS" for
  // "files.bbs"); the name as asked for when there was none to find. Also
  // set on a failure, so a report can name the file it concerns.
  std::string name;
  // When the file was refused because of who owns it, or who owns a link
  // on the way to it: which link or file it was and its owner, in plain
  // words to follow the name ("a link of user 65534 in a folder of root is
  // not followed"); empty otherwise. Every system's file system says the
  // same words for the same refusal (owner_rules), naming the accounts as
  // that system knows them.
  std::string refusal;
};

// Which file a handle is open on, whatever name or link led to it: two
// handles with equal identities are open on the same file.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  // The upper half of a file ID of 128 bits (ReFS); 0 where IDs are shorter.
  std::uint64_t file_upper = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct [[nodiscard]] IdentityResult {
  FsFailure failure = FsFailure::kNone;
  FileIdentity identity;
};

struct [[nodiscard]] IoResult {
  FsFailure failure = FsFailure::kNone;
  std::size_t count = 0;  // bytes read, or bytes the file system took
};

enum class AccessMode { kReadOnly, kWriteOnly };

// Whether two names are the same file name by DOS rules: equal but for the
// letter case of ASCII letters.
inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The files of the current directory, with DOS name rules: a name is found
// whatever the letter case of its ASCII letters (the name as spelled is
// preferred when it exists; otherwise the first matching entry in byte
// order). Nothing here keeps data back: a successful write has reached the
// file system when it returns.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file. kNotFound when there is none under the name.
  virtual OpenResult open_existing(std::string_view name, AccessMode mode) = 0;
  // Creates a new empty file, open for writing only.
  virtual OpenResult create_file(std::string_view name) = 0;
  // Sets the file's length: cuts it, or ends it after the last byte written.
  virtual FsFailure set_length(FileHandle handle, std::uint64_t length) = 0;
  // Reads up to `size` bytes at `offset`; a count of 0 is the end of the file.
  virtual IoResult read_at(FileHandle handle, std::uint64_t offset, char* buffer,
                           std::size_t size) = 0;
  // Appends all of `bytes` at the file's end in one request. When the result
  // carries a failure, `count` says how many bytes the file took anyway.
  virtual IoResult write(FileHandle handle, std::string_view bytes) = 0;
  // Which file `handle` is open on.
  virtual IdentityResult identity_of(FileHandle handle) = 0;
  // Whether `a` and `b`, of different identities, still hold one and the
  // same data: an overlay's file shows an identity of its own, while what
  // it reads and writes is a file of a layer beneath it. False where that
  // can't be told.
  virtual bool hold_the_same_data(FileHandle a, FileHandle b) = 0;
  // Closes the handle and says whether the file system took everything
  // written: network and user-space file systems may report a write that
  // failed only here.
  virtual FsFailure close_checked(FileHandle handle) = 0;
  // Closes the handle where a failure changes nothing: an input, or a run
  // that has already failed.
  void close(FileHandle handle) { (void)close_checked(handle); }
};

}  // namespace varnock
