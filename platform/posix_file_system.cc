#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/posix_write.h"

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

// How many links one open follows at most, the kernel's own limit for a
// path; one more is ELOOP.
constexpr int kMostLinksFollowed = 40;

// A descriptor that is closed when it goes. The default, AT_FDCWD, stands
// for the current directory and is never closed.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, AT_FDCWD)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, AT_FDCWD); }

 private:
  int fd_ = AT_FDCWD;
};

// A descriptor, or the errno of the call that gave none.
struct Opened {
  Descriptor fd;
  int error = 0;
};

Opened failed(int error) { return {Descriptor(), error}; }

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

// How long an open waits at most for a lease on the file to be let go:
// the kernel's own default time for breaking a lease, and some.
constexpr std::chrono::seconds kLongestLeaseBreak{60};
constexpr std::chrono::milliseconds kLeaseBreakPoll{10};

// Opens `name` in `directory`. A file that someone holds a lease on (an
// NFS server's delegation, say) fails an O_NONBLOCK open with EWOULDBLOCK
// while the kernel asks the holder to let go; a blocking open would wait
// for that, so this one tries again until it is done. Only leases give
// EWOULDBLOCK here, and the kernel ends a lease itself after its break
// time, so the wait has an end.
Opened open_at(int directory, const std::string& name, int flags, mode_t mode = 0) {
  const auto give_up = std::chrono::steady_clock::now() + kLongestLeaseBreak;
  for (;;) {
    const int fd = ::openat(directory, name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    if (fd >= 0) return {Descriptor(fd), 0};
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= give_up) return failed(errno);
    std::this_thread::sleep_for(kLeaseBreakPoll);
  }
}

// A path cut into the directory it names (none for a bare name) and its
// last part. A path that ends in "/" names that directory itself.
struct PathParts {
  std::optional<std::string> directory;
  std::string entry;
};

PathParts parts_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::nullopt, std::string(path)};
  const std::string_view directory = slash == 0 ? std::string_view("/") : path.substr(0, slash);
  const std::string_view entry = path.substr(slash + 1);
  return {std::string(directory), std::string(entry.empty() ? "." : entry)};
}

// Moves `place` to the directory part of `path`, looked up from `place`
// (an absolute path ignores it), and leaves the last part in `entry`.
int go_to_directory_of(std::string_view path, Descriptor& place, std::string& entry) {
  PathParts parts = parts_of(path);
  entry = std::move(parts.entry);
  if (!parts.directory) return 0;
  Opened directory = open_at(place.get(), *parts.directory, O_PATH | O_DIRECTORY);
  if (directory.error != 0) return directory.error;
  place = std::move(directory.fd);
  return 0;
}

// Whether a link may be followed: it belongs to the user running the
// program or to the owner of the directory it stands in, the kernel's rule
// for protected symlinks. Anyone else's link, in a directory that takes
// uploads, would steer the run to a file of their choosing.
bool link_is_trusted(const struct stat& link, int directory) {
  struct stat holder {};
  if (fstatat(directory, "", &holder, AT_EMPTY_PATH) != 0) return false;
  return link.st_uid == geteuid() || link.st_uid == holder.st_uid;
}

// Reads the target of the link open as `link`; 0 or the errno.
int read_target(int link, std::string& target) {
  target.assign(PATH_MAX, '\0');
  const ssize_t length = readlinkat(link, "", target.data(), target.size());
  if (length < 0) return errno;
  if (static_cast<std::size_t>(length) == target.size()) return ENAMETOOLONG;
  target.resize(static_cast<std::size_t>(length));
  return 0;
}

// Opens `name` with `flags`, following a link at its end only when the link
// is trusted, and a link its target ends in by the same rule.
//
// The check and the open must see the same link, or another user could
// swap a trusted link for one of their own in between. So no open here
// follows a link: each is made with O_NOFOLLOW, which opens a file that is
// no link and fails with ELOOP on one. On ELOOP the link itself is opened
// as a path (O_PATH | O_NOFOLLOW); its owner comes from that descriptor and
// its target from readlinkat on it, and a link's target never changes. The
// target is then opened the same way, from the link's own directory. A
// file swapped in for a link after the check is opened only if it is no
// link; a link swapped in fails with ELOOP and is checked in its turn.
// Links among a target's directories are left to the kernel: the trusted
// link's owner chose them.
//
// O_PATH, AT_EMPTY_PATH and readlinkat on "" are Linux calls. The portable
// way (lstat, then readlink, then open, each by name) leaves a window
// between every two of them.
Opened open_following_trusted_links(std::string_view name, int flags, mode_t mode) {
  Descriptor place;
  std::string entry;
  if (const int error = go_to_directory_of(name, place, entry); error != 0) return failed(error);
  for (int followed = 0; followed <= kMostLinksFollowed; ++followed) {
    Opened file = open_at(place.get(), entry, flags | O_NOFOLLOW, mode);
    if (file.error != ELOOP) return file;
    const Opened link = open_at(place.get(), entry, O_PATH | O_NOFOLLOW);
    if (link.error != 0) return failed(link.error);
    struct stat status {};
    if (fstat(link.fd.get(), &status) != 0) return failed(errno);
    if (!S_ISLNK(status.st_mode)) continue;  // replaced by a file since: open that
    if (!link_is_trusted(status, place.get())) return failed(EACCES);
    std::string target;
    if (const int error = read_target(link.fd.get(), target); error != 0) return failed(error);
    if (const int error = go_to_directory_of(target, place, entry); error != 0) {
      return failed(error);
    }
  }
  return failed(ELOOP);
}

// Takes O_NONBLOCK off again once the open is done, so that reading and
// writing behave as on any file; 0 or the errno.
int back_to_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return errno;
  return 0;
}

// Opens `name`, or the entry that matches it ignoring case, and leaves in
// `found` the name it tried last: the match when there was one. No open waits:
// with O_NONBLOCK a FIFO or a device opens at once or fails at once (ENXIO
// for a FIFO that nobody reads). Past the open the flag is of no use; a
// FIFO still never makes the run wait, as its first read (pread) or the
// page's cut (ftruncate) fails at once.
Opened open_ignoring_case(std::string_view name, std::string& found, int flags, mode_t mode = 0) {
  flags |= O_NONBLOCK;
  found = name;
  Opened opened = open_following_trusted_links(found, flags, mode);
  if (opened.error == ENOENT) {
    if (std::optional<std::string> match = entry_matching_ignoring_case(name)) {
      found = std::move(*match);
      opened = open_following_trusted_links(found, flags, mode);
    }
  }
  if (opened.error != 0) return opened;
  if (const int error = back_to_blocking(opened.fd.get()); error != 0) return failed(error);
  return opened;
}

// Takes the page for this run alone: an exclusive flock(2) lock, in which a
// sysop's script can take part with flock(1), held for as long as the
// descriptor is open. Readers take no lock and never wait. A page another
// run holds is kAccessDenied at once, before anything of it is changed.
FsFailure lock_for_this_run(int fd) {
  int result = 0;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return FsFailure::kNone;
  return errno == EWOULDBLOCK ? FsFailure::kAccessDenied : failure_for_errno(errno);
}

OpenResult result_of(Opened opened, std::string found) {
  if (opened.error != 0) return {failure_for_errno(opened.error), -1, std::move(found)};
  return {FsFailure::kNone, opened.fd.release(), std::move(found)};
}

// Whether `handle` is a regular file of `length` bytes, which needs no cut.
// A cut costs a journal transaction, which may wait for the one before it,
// and on ext4 a cut of an empty file to 0 bytes also makes its close write
// the whole page out at once. A FIFO or a device is always cut, so that
// the cut fails at once.
bool has_length(FileHandle handle, off_t length) {
  struct stat status {};
  return fstat(handle, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == length;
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
  const bool for_reading = mode == AccessMode::kReadOnly;
  std::string found;
  Opened opened = open_ignoring_case(name, found, for_reading ? O_RDONLY : O_WRONLY);
  if (opened.error != 0) return result_of(std::move(opened), std::move(found));
  if (for_reading) {
    // A directory opens for reading on POSIX; as a file it may not be read.
    struct stat status {};
    if (fstat(opened.fd.get(), &status) == 0 && S_ISDIR(status.st_mode)) {
      return {FsFailure::kAccessDenied, -1, std::move(found)};
    }
  } else if (const FsFailure locked = lock_for_this_run(opened.fd.get());
             locked != FsFailure::kNone) {
    return {locked, -1, std::move(found)};
  }
  return result_of(std::move(opened), std::move(found));
}

OpenResult PosixFileSystem::create_file(std::string_view name) {
  // Two runs may both have found no page. Without O_EXCL both open the one
  // file that the first of them creates, and the lock lets only one of them
  // go on; that one empties what the other may have written meanwhile.
  constexpr mode_t kOrdinaryFile = 0666;  // less the user's umask
  std::string found;
  Opened opened = open_ignoring_case(name, found, O_WRONLY | O_CREAT, kOrdinaryFile);
  if (opened.error != 0) return result_of(std::move(opened), std::move(found));
  if (const FsFailure locked = lock_for_this_run(opened.fd.get()); locked != FsFailure::kNone) {
    return {locked, -1, std::move(found)};
  }
  OpenResult created = result_of(std::move(opened), std::move(found));
  if (const FsFailure emptied = set_length(created.handle, 0); emptied != FsFailure::kNone) {
    ::close(created.handle);
    return {emptied, -1, std::move(created.name)};
  }
  return created;
}

FsFailure PosixFileSystem::set_length(FileHandle handle, std::uint64_t length) {
  const std::optional<off_t> end = as_file_offset(length);
  if (!end) return failure_for_errno(EFBIG);  // what the system says of a length past its limit
  if (has_length(handle, *end)) return FsFailure::kNone;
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
  // request for the rest, whose failure (no space, most likely) tells why;
  // one that takes nothing and names no reason is a full disk.
  const WriteAllResult written = write_all(handle, bytes);
  if (written.taken == bytes.size()) return {FsFailure::kNone, written.taken};
  if (written.error == 0) return {FsFailure::kDiskFull, written.taken};
  return {failure_for_errno(written.error), written.taken};
}

void PosixFileSystem::close(FileHandle handle) { ::close(handle); }

}  // namespace varnock
