#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/native_file_system.h"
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
  ~Descriptor() { close(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, AT_FDCWD); }
  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, AT_FDCWD));
  }

 private:
  int fd_ = AT_FDCWD;
};

// A descriptor, or why there is none.
struct Opened {
  Descriptor fd;
  FsFailure failure = FsFailure::kNone;
};

Opened failed(FsFailure failure) { return {Descriptor(), failure}; }
Opened failed_with_errno(int error) { return failed(failure_for_errno(error)); }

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

// Opens `name` in `directory`; the errno when it fails. A file that someone
// holds a lease on (an NFS server's delegation, say) fails an O_NONBLOCK
// open with EWOULDBLOCK while the kernel asks the holder to let go; a
// blocking open would wait for that, so this one tries again until it is
// done. Only leases give EWOULDBLOCK here, and the kernel ends a lease
// itself after its break time, so the wait has an end.
int open_at(int directory, const std::string& name, int flags, mode_t mode, Descriptor& fd) {
  const auto give_up = std::chrono::steady_clock::now() + kLongestLeaseBreak;
  for (;;) {
    const int opened = ::openat(directory, name.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    if (opened >= 0) {
      fd = Descriptor(opened);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= give_up) return errno;
    std::this_thread::sleep_for(kLeaseBreakPoll);
  }
}

// The parts of a path still to be walked, the next one last.
using PartsToWalk = std::vector<std::string>;

// Puts the parts of `path` before those still to be walked; empty parts
// ("a//b") are none. A path that ends in "/" names the directory itself,
// so its last part is ".".
void walk_before(std::string_view path, PartsToWalk& parts) {
  PartsToWalk own;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) own.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  if (!path.empty() && path.back() == '/') own.emplace_back(".");
  parts.insert(parts.end(), own.rbegin(), own.rend());
}

// Sets out to walk `path` from `place`, or from the root for an absolute
// one (which `place` is then moved to).
FsFailure walk_path(std::string_view path, Descriptor& place, PartsToWalk& parts) {
  if (!path.empty() && path.front() == '/') {
    Descriptor root;
    if (const int error = open_at(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0, root); error != 0) {
      return failure_for_errno(error);
    }
    place = std::move(root);
  }
  walk_before(path, parts);
  return FsFailure::kNone;
}

// The owner of `directory`; none when it can't be told.
std::optional<uid_t> owner_of(int directory) {
  struct stat holder {};
  if (fstatat(directory, "", &holder, AT_EMPTY_PATH) != 0) return std::nullopt;
  return holder.st_uid;
}

// Whether a link of `owner`'s in `directory` may be followed: it belongs
// to the user running the program or to the directory's owner, the
// kernel's rule for protected symlinks. Anyone else's link, in a directory
// that takes uploads, would steer the run to a file of their choosing.
bool link_is_trusted(uid_t owner, int directory) {
  return owner == geteuid() || owner_of(directory) == owner;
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

// The file `opened`, once it is known to be one whose data may be used: a
// regular file (no FIFO, socket or device, whose reads and writes may wait
// for ever or reach the kernel's own data), and, when it has other names
// than this one in `directory`, one of the directory's owner. Where the
// kernel's protected hardlinks are off, any account that may write the
// directory can link any file into it, root's among them; a hard link has
// no owner of its own, so the file's owner can't tell who made it, and the
// running user's own files are no safer than others'.
Opened usable_file(Descriptor opened, int directory) {
  struct stat status {};
  if (fstat(opened.get(), &status) != 0) return failed_with_errno(errno);
  if (S_ISDIR(status.st_mode)) return failed(FsFailure::kAccessDenied);
  if (!S_ISREG(status.st_mode)) return failed(FsFailure::kNotRegularFile);
  if (status.st_nlink > 1 && owner_of(directory) != status.st_uid) {
    return failed(FsFailure::kAccessDenied);
  }
  return {std::move(opened), FsFailure::kNone};
}

// Opens `name` with `flags`, following each link met on the way, at its
// end or among its directories, only when the link is trusted by the
// directory that holds it.
//
// The check and the open must see the same link, or another user could
// swap a trusted link (or a directory) for one of their own in between.
// So the path is walked one part at a time from a directory held open,
// and no lookup follows a link: each part is first opened as a path
// (O_PATH | O_NOFOLLOW), which follows nothing and opens no device, and
// what it is comes from that descriptor. A link's owner comes from it too,
// and its target from readlinkat on it; a link's target never changes.
// The target's parts are then walked in their turn, from the link's own
// directory or, for an absolute one, from the root; ".." goes up from the
// directory held, as the kernel's own lookup does. A directory becomes the
// place the next part is looked up in. The last part, known to be a
// regular file, is opened for its data with O_NOFOLLOW: a link swapped in
// since fails with ELOOP and is walked as a link, and whatever else was
// swapped in is checked again on the descriptor that is kept.
//
// O_PATH, AT_EMPTY_PATH and readlinkat on "" are Linux calls. The portable
// way (lstat, then readlink, then open, each by name) leaves a window
// between every two of them.
Opened open_following_trusted_links(std::string_view name, int flags, mode_t mode) {
  Descriptor place;
  PartsToWalk parts;
  if (const FsFailure failure = walk_path(name, place, parts); failure != FsFailure::kNone) {
    return failed(failure);
  }
  const bool creating = (flags & O_CREAT) != 0;
  int links_followed = 0;
  while (!parts.empty()) {
    const std::string part = std::move(parts.back());
    parts.pop_back();
    const bool last = parts.empty();
    Descriptor found;
    const int error = open_at(place.get(), part, O_PATH | O_NOFOLLOW, 0, found);
    const bool to_create = error == ENOENT && last && creating;
    if (error != 0 && !to_create) return failed_with_errno(error);
    struct stat status {};
    if (!to_create && fstat(found.get(), &status) != 0) return failed_with_errno(errno);
    if (!to_create && S_ISLNK(status.st_mode)) {
      if (++links_followed > kMostLinksFollowed) return failed_with_errno(ELOOP);
      if (!link_is_trusted(status.st_uid, place.get())) return failed(FsFailure::kAccessDenied);
      std::string target;
      if (const int unread = read_target(found.get(), target); unread != 0) {
        return failed_with_errno(unread);
      }
      if (const FsFailure failure = walk_path(target, place, parts); failure != FsFailure::kNone) {
        return failed(failure);
      }
      continue;
    }
    if (!last) {
      if (!S_ISDIR(status.st_mode)) return failed_with_errno(ENOTDIR);
      place = std::move(found);
      continue;
    }
    if (!to_create && !S_ISREG(status.st_mode)) return usable_file(std::move(found), place.get());
    found.close();  // first: the run may have one descriptor left for the file
    Descriptor file;
    const int unopened = open_at(place.get(), part, flags | O_NOFOLLOW, mode, file);
    if (unopened == ELOOP && ++links_followed <= kMostLinksFollowed) {
      parts.push_back(part);  // a link swapped in since: walked as one
      continue;
    }
    if (unopened != 0) return failed_with_errno(unopened);
    return usable_file(std::move(file), place.get());
  }
  return failed_with_errno(ENOENT);
}

// Takes O_NONBLOCK off again once the open is done, so that reading and
// writing behave as on any file; 0 or the errno.
int back_to_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return errno;
  return 0;
}

// Opens `name`, or the entry that matches it ignoring case, and leaves in
// `found` the name it tried last: the match when there was one. No open
// waits: only a regular file is opened for its data, and that with
// O_NONBLOCK, so that a lease on it is waited for only as long as the
// kernel gives its holder (see open_at).
Opened open_ignoring_case(std::string_view name, std::string& found, int flags, mode_t mode = 0) {
  flags |= O_NONBLOCK;
  found = name;
  Opened opened = open_following_trusted_links(found, flags, mode);
  if (opened.failure == FsFailure::kNotFound) {
    if (std::optional<std::string> match = entry_matching_ignoring_case(name)) {
      found = std::move(*match);
      opened = open_following_trusted_links(found, flags, mode);
    }
  }
  if (opened.failure != FsFailure::kNone) return opened;
  if (const int error = back_to_blocking(opened.fd.get()); error != 0) {
    return failed_with_errno(error);
  }
  return opened;
}

// Takes the page for this run alone: an exclusive flock(2) lock, in which a
// sysop's script can take part with flock(1), held for as long as the
// descriptor is open. Readers take no lock and never wait. A page another
// run holds is kLocked at once, before anything of it is changed.
FsFailure lock_for_this_run(int fd) {
  int result = 0;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return FsFailure::kNone;
  return errno == EWOULDBLOCK ? FsFailure::kLocked : failure_for_errno(errno);
}

// The descriptor a handle stands for; -1, which no call takes, for none.
int descriptor_of(FileHandle handle) {
  return handle.is_open() ? static_cast<int>(handle.native()) : -1;
}

OpenResult result_of(Opened opened, std::string found) {
  if (opened.failure != FsFailure::kNone) return {opened.failure, {}, std::move(found)};
  return {FsFailure::kNone, FileHandle::of(opened.fd.release()), std::move(found)};
}

// Whether `handle` is a regular file of `length` bytes, which needs no cut.
// A cut costs a journal transaction, which may wait for the one before it,
// and on ext4 a cut of an empty file to 0 bytes also makes its close write
// the whole page out at once. A FIFO or a device is always cut, so that
// the cut fails at once.
bool has_length(FileHandle handle, off_t length) {
  struct stat status {};
  return fstat(descriptor_of(handle), &status) == 0 && S_ISREG(status.st_mode) &&
         status.st_size == length;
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

OpenResult NativeFileSystem::open_existing(std::string_view name, AccessMode mode) {
  const bool for_reading = mode == AccessMode::kReadOnly;
  std::string found;
  Opened opened = open_ignoring_case(name, found, for_reading ? O_RDONLY : O_WRONLY);
  if (opened.failure != FsFailure::kNone) return result_of(std::move(opened), std::move(found));
  if (!for_reading) {
    if (const FsFailure locked = lock_for_this_run(opened.fd.get()); locked != FsFailure::kNone) {
      return {locked, {}, std::move(found)};
    }
  }
  return result_of(std::move(opened), std::move(found));
}

OpenResult NativeFileSystem::create_file(std::string_view name) {
  // Two runs may both have found no page. Without O_EXCL both open the one
  // file that the first of them creates, and the lock lets only one of them
  // go on; that one empties what the other may have written meanwhile.
  constexpr mode_t kOrdinaryFile = 0666;  // less the user's umask
  std::string found;
  Opened opened = open_ignoring_case(name, found, O_WRONLY | O_CREAT, kOrdinaryFile);
  if (opened.failure != FsFailure::kNone) return result_of(std::move(opened), std::move(found));
  if (const FsFailure locked = lock_for_this_run(opened.fd.get()); locked != FsFailure::kNone) {
    return {locked, {}, std::move(found)};
  }
  OpenResult created = result_of(std::move(opened), std::move(found));
  if (const FsFailure emptied = set_length(created.handle, 0); emptied != FsFailure::kNone) {
    ::close(descriptor_of(created.handle));
    return {emptied, {}, std::move(created.name)};
  }
  return created;
}

FsFailure NativeFileSystem::set_length(FileHandle handle, std::uint64_t length) {
  const std::optional<off_t> end = as_file_offset(length);
  if (!end) return failure_for_errno(EFBIG);  // what the system says of a length past its limit
  if (has_length(handle, *end)) return FsFailure::kNone;
  int result = 0;
  do {
    result = ftruncate(descriptor_of(handle), *end);
  } while (result < 0 && errno == EINTR);
  return result < 0 ? failure_for_errno(errno) : FsFailure::kNone;
}

IoResult NativeFileSystem::read_at(FileHandle handle, std::uint64_t offset, char* buffer,
                                   std::size_t size) {
  const std::optional<off_t> at = as_file_offset(offset);
  if (!at) return {failure_for_errno(EINVAL), 0};  // as pread answers an offset it cannot take
  ssize_t got = 0;
  do {
    got = pread(descriptor_of(handle), buffer, size, *at);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return {failure_for_errno(errno), 0};
  return {FsFailure::kNone, static_cast<std::size_t>(got)};  // 0 <= got <= size
}

IoResult NativeFileSystem::write(FileHandle handle, std::string_view bytes) {
  // One request normally takes everything. A short one is followed by a
  // request for the rest, whose failure (no space, most likely) tells why;
  // one that takes nothing and names no reason is a full disk.
  const WriteAllResult written = write_all(descriptor_of(handle), bytes);
  if (written.taken == bytes.size()) return {FsFailure::kNone, written.taken};
  if (written.error == 0) return {FsFailure::kDiskFull, written.taken};
  return {failure_for_errno(written.error), written.taken};
}

void NativeFileSystem::close(FileHandle handle) {
  if (handle.is_open()) ::close(descriptor_of(handle));
}

}  // namespace varnock
