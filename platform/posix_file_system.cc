#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

namespace varnock {

// Listings and pages past 2 GiB need 64-bit file offsets; on 32-bit
// platforms the build must ask for them (_FILE_OFFSET_BITS=64).
static_assert(sizeof(off_t) >= sizeof(std::int64_t), "off_t must hold 64-bit file offsets");

namespace {

// The offset or length as the system's type; none when it does not fit,
// so that it is refused rather than wrapped.
std::optional<off_t> as_file_offset(std::uint64_t value) {
  if (!std::in_range<off_t>(value)) return std::nullopt;
  return static_cast<off_t>(value);
}

// The first entry of the current directory, in byte order, that equals
// `name` ignoring ASCII case; none when there is none or no listing.
std::optional<std::string> entry_matching_ignoring_case(std::string_view name) {
  DIR* directory = opendir(".");
  if (directory == nullptr) return std::nullopt;
  std::optional<std::string> first;
  while (const dirent* entry = readdir(directory)) {
    const std::string_view entry_name = entry->d_name;
    if (equal_ignoring_ascii_case(entry_name, name) && (!first || entry_name < *first)) {
      first = std::string(entry_name);
    }
  }
  closedir(directory);
  return first;
}

int open_retrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens `name`, or the entry that matches it ignoring case.
OpenResult open_ignoring_case(std::string_view name, int flags) {
  const std::string spelled(name);
  int fd = open_retrying(spelled, flags);
  if (fd < 0 && errno == ENOENT) {
    if (const std::optional<std::string> match = entry_matching_ignoring_case(name)) {
      fd = open_retrying(*match, flags);
    } else {
      errno = ENOENT;
    }
  }
  if (fd < 0) return {failure_for_errno(errno), -1};
  return {FsFailure::kNone, fd};
}

}  // namespace

FsFailure failure_for_errno(int error) {
  switch (error) {
    case 0:
      return FsFailure::kNone;
    case ENOENT:
      return FsFailure::kNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return FsFailure::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return FsFailure::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR:
    case EBUSY:
      return FsFailure::kAccessDenied;
    case ENOMEM:
      return FsFailure::kNoMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FsFailure::kDiskFull;
    case EIO:
      return FsFailure::kMediumError;
    case ENXIO:
    case ENODEV:
      return FsFailure::kInvalidDrive;
    case EBADF:
    case EINVAL:
      return FsFailure::kInvalidHandle;
    default:
      return FsFailure::kOther;
  }
}

OpenResult PosixFileSystem::open_existing(std::string_view name, AccessMode mode) {
  const int flags = mode == AccessMode::kReadOnly ? O_RDONLY : O_WRONLY;
  const OpenResult opened = open_ignoring_case(name, flags);
  if (opened.failure != FsFailure::kNone) return opened;
  // A directory opens for reading on POSIX; as a file it may not be read.
  struct stat status {};
  if (fstat(opened.handle, &status) == 0 && S_ISDIR(status.st_mode)) {
    ::close(opened.handle);
    return {FsFailure::kAccessDenied, -1};
  }
  return opened;
}

OpenResult PosixFileSystem::create_file(std::string_view name) {
  constexpr mode_t kOrdinaryFile = 0666;  // less the user's umask
  const int fd = open_retrying(std::string(name), O_WRONLY | O_CREAT | O_EXCL, kOrdinaryFile);
  if (fd < 0) return {failure_for_errno(errno), -1};
  return {FsFailure::kNone, fd};
}

FsFailure PosixFileSystem::set_length(FileHandle handle, std::uint64_t length) {
  const std::optional<off_t> end = as_file_offset(length);
  if (!end) return failure_for_errno(EFBIG);  // what the system says of a length past its limit
  int result = 0;
  do {
    result = ftruncate(handle, *end);
  } while (result < 0 && errno == EINTR);
  return result < 0 ? failure_for_errno(errno) : FsFailure::kNone;
}

IoResult PosixFileSystem::read_at(FileHandle handle, std::uint64_t offset, char* buffer,
                                  std::size_t size) {
  const std::optional<off_t> at = as_file_offset(offset);
  if (!at) return {failure_for_errno(EINVAL), 0};  // as pread answers an offset it cannot take
  ssize_t got = 0;
  do {
    got = pread(handle, buffer, size, *at);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return {failure_for_errno(errno), 0};
  return {FsFailure::kNone, static_cast<std::size_t>(got)};  // 0 <= got <= size
}

IoResult PosixFileSystem::write(FileHandle handle, std::string_view bytes) {
  // One request normally takes everything. A short one is followed by a
  // request for the rest, whose failure (no space, most likely) tells why.
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    const ssize_t put = ::write(handle, bytes.data() + taken, bytes.size() - taken);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return {failure_for_errno(errno), taken};
    if (put == 0) return {FsFailure::kDiskFull, taken};
    taken += static_cast<std::size_t>(put);
  }
  return {FsFailure::kNone, taken};
}

void PosixFileSystem::close(FileHandle handle) { ::close(handle); }

}  // namespace varnock
