#include "platform/linux_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/native_file_system.h"
#include "platform/owner_rules.h"
#include "platform/posix_call.h"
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

// How many steps one open takes at most: links followed, and creates that
// found the name taken meanwhile. The kernel follows at most 40 links for
// a path, however many folders deep it goes; one more is ELOOP.
constexpr int kMostSteps = 40;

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

// Every step of an open gives a descriptor or why there is none; a file
// refused for its owner says so in `refusal`. A call's errno is turned
// into a kind on the line after the call (last_failure), or taken with
// its result (SystemCall), never kept.
struct Opened {
  Descriptor fd;
  FsFailure failure = FsFailure::kNone;
  std::string refusal;
};

FsFailure last_failure() { return failure_for_errno(errno); }
Opened failed(FsFailure failure) { return {Descriptor(), failure, {}}; }
Opened failed(const SystemCall& call) { return failed(failure_for_errno(call.error)); }
Opened opened_with(const SystemCall& call) {
  return {Descriptor(static_cast<int>(call.result)), FsFailure::kNone, {}};
}
Opened refused(std::string why) { return {Descriptor(), FsFailure::kAccessDenied, std::move(why)}; }
bool is_failure(const Opened& opened) { return opened.failure != FsFailure::kNone; }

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

// Opens `path` with `flags`. A file that someone holds a lease on (an NFS
// server's delegation, say) fails an O_NONBLOCK open with EWOULDBLOCK while
// the kernel asks the holder to let go; a blocking open would wait for
// that, so this one tries again until it is done. Only leases give
// EWOULDBLOCK here, and the kernel ends a lease itself after its break
// time, so the wait has an end.
Opened open_waiting_for_leases(int directory, const std::string& path, int flags) {
  const auto give_up = std::chrono::steady_clock::now() + kLongestLeaseBreak;
  for (;;) {
    const SystemCall call = retrying_interrupted(
        [&] { return ::openat(directory, path.c_str(), flags | O_CLOEXEC | O_NOCTTY); });
    if (!call.failed()) return opened_with(call);
    if (call.error != EWOULDBLOCK) return failed(call);
    // A holder that takes its lease again each time it is broken: no
    // reason the system has a kind for.
    if (std::chrono::steady_clock::now() >= give_up) return failed(FsFailure::kOther);
    std::this_thread::sleep_for(kLeaseBreakPoll);
  }
}

// `part` of `directory` as a path only (O_PATH | O_NOFOLLOW): it follows
// no link and opens no device, and what the entry is comes from the
// descriptor, which stays on that entry whatever is renamed meanwhile.
Opened entry_in(int directory, const std::string& part) {
  const SystemCall call = retrying_interrupted(
      [&] { return ::openat(directory, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); });
  return call.failed() ? failed(call) : opened_with(call);
}

FsFailure status_of(int fd, struct stat& status) {
  return fstatat(fd, "", &status, AT_EMPTY_PATH) == 0 ? FsFailure::kNone : last_failure();
}

// "root", "user 65534": the owner of a link or file, as a refusal names it.
std::string user_text(uid_t user) { return user == 0 ? "root" : "user " + std::to_string(user); }

// Whether any account but the owner may write the directory. Its group
// bits are the mask of its access list, where it has one.
bool others_may_write(const struct stat& directory) {
  return (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A directory that takes uploads: sticky, and writable by others.
bool is_upload_folder(const struct stat& directory) {
  return (directory.st_mode & S_ISVTX) != 0 && others_may_write(directory);
}

// The parts of a path still to be walked, the next one last.
using PartsToWalk = std::vector<std::string>;

// What the walk of one name has come to: the directory the next part is
// looked up in, the parts still to go and the links met so far.
struct Walk {
  Descriptor place;
  struct stat place_status = {};
  PartsToWalk parts;
  int steps = 0;  // links followed, creates that found the name taken
  // The owner of the first link met that is not the running user's: the
  // file the walk reaches must be one of theirs, and none is made.
  std::optional<uid_t> link_owner;
  bool creating = false;
};

// Puts the parts of `path` before those still to be walked; empty parts
// ("a//b") are none. A path that ends in "/" names the directory itself,
// so its last part is ".".
void put_parts_first(std::string_view path, PartsToWalk& parts) {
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

// Makes `directory` the place the walk goes on from.
FsFailure move_to(Walk& walk, Descriptor directory) {
  walk.place = std::move(directory);
  return status_of(walk.place.get(), walk.place_status);
}

// Sets the walk on to `path`: from the root for an absolute one, else from
// where it stands.
FsFailure walk_on_to(std::string_view path, Walk& walk) {
  if (!path.empty() && path.front() == '/') {
    Opened root = entry_in(AT_FDCWD, "/");
    if (is_failure(root)) return root.failure;
    if (const FsFailure moved = move_to(walk, std::move(root.fd)); moved != FsFailure::kNone) {
      return moved;
    }
  }
  put_parts_first(path, walk.parts);
  return FsFailure::kNone;
}

// The facts the rules for owners weigh of an account, a link or file, and
// the directory that holds it.
owner_rules::Account account_of(uid_t user) { return {std::to_string(user), user_text(user)}; }

owner_rules::EntryFacts entry_facts(const struct stat& entry) {
  return {account_of(entry.st_uid), entry.st_uid == geteuid(), S_ISLNK(entry.st_mode),
          static_cast<unsigned>(entry.st_nlink)};
}

owner_rules::FolderFacts folder_facts(const struct stat& directory) {
  return {account_of(directory.st_uid), others_may_write(directory), is_upload_folder(directory)};
}

owner_rules::ForeignLinkOwner foreign_link_owner(const Walk& walk) {
  if (!walk.link_owner) return std::nullopt;
  return account_of(*walk.link_owner);
}

std::string stranger_link_refusal(uid_t link_owner) {
  return owner_rules::stranger_link_refusal(account_of(link_owner));
}

// Why a link may not be followed, or nothing (owner_rules::link_refusal).
std::string link_refusal(const struct stat& link, const Walk& walk) {
  return owner_rules::link_refusal(entry_facts(link), folder_facts(walk.place_status),
                                   foreign_link_owner(walk));
}

// What a failure on the way behind a link not the running user's becomes:
// the one answer, whatever it was (a missing part, a file where a folder
// should be, a link refused), but for a shortage.
Opened behind_stranger_link(Opened opened, const Walk& walk) {
  if (!walk.link_owner || !is_failure(opened) || is_shortage(opened.failure)) return opened;
  return refused(stranger_link_refusal(*walk.link_owner));
}

// Counts a step of the walk; ELOOP for one past the limit.
std::optional<Opened> one_more_step(Walk& walk) {
  if (++walk.steps > kMostSteps) return failed(failure_for_errno(ELOOP));
  return std::nullopt;
}

// Reads the target of the link open as `link`.
FsFailure read_target(int link, std::string& target) {
  target.assign(PATH_MAX, '\0');
  const ssize_t length = readlinkat(link, "", target.data(), target.size());
  if (length < 0) return last_failure();
  if (static_cast<std::size_t>(length) == target.size()) return failure_for_errno(ENAMETOOLONG);
  target.resize(static_cast<std::size_t>(length));
  return FsFailure::kNone;
}

// Goes on from the link open as `link` to its target: from the link's own
// directory or, for an absolute one, from the root; ".." goes up from the
// directory held, as the kernel's own lookup does. A link's target never
// changes, so what was checked is what is followed. None while the walk
// goes on; the refusal or failure that ends it otherwise.
std::optional<Opened> follow_link(const Opened& link, const struct stat& status, Walk& walk) {
  if (std::optional<Opened> loop = one_more_step(walk)) {
    return behind_stranger_link(std::move(*loop), walk);
  }
  if (std::string why = link_refusal(status, walk); !why.empty()) {
    return behind_stranger_link(refused(std::move(why)), walk);
  }
  if (status.st_uid != geteuid() && !walk.link_owner) walk.link_owner = status.st_uid;
  std::string target;
  if (const FsFailure unread = read_target(link.fd.get(), target); unread != FsFailure::kNone) {
    return behind_stranger_link(failed(unread), walk);
  }
  if (const FsFailure lost = walk_on_to(target, walk); lost != FsFailure::kNone) {
    return behind_stranger_link(failed(lost), walk);
  }
  return std::nullopt;
}

// Why the regular file the walk has reached may not be used, or nothing
// (owner_rules::file_refusal).
std::string file_refusal(const struct stat& file, const Walk& walk) {
  return owner_rules::file_refusal(entry_facts(file), folder_facts(walk.place_status),
                                   foreign_link_owner(walk));
}

// The kernel's own procfs, held open as a path, for reopening checked
// entries through their descriptors. An account that owns a chroot can
// make its /proc a folder or a file system of its own, whose self/fd/3
// leads wherever it likes: only a /proc that the kernel says is procfs is
// trusted.
struct Procfs {
  int fd = -1;  // -1: /proc is no procfs, or there is none
  // A shortage kept /proc from being looked at now; nothing is known yet.
  FsFailure failure = FsFailure::kNone;
};

// Looked at once, and held for the life of the process; a shortage is
// told, not taken for a /proc that is no procfs.
Procfs kernel_procfs() {
  static std::optional<int> trusted;
  if (trusted) return {*trusted};
  const int opened = ::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (const FsFailure failure = opened < 0 ? last_failure() : FsFailure::kNone;
      is_shortage(failure)) {
    return {-1, failure};
  }
  struct statfs file_system = {};
  const bool procfs =
      opened >= 0 && fstatfs(opened, &file_system) == 0 && file_system.f_type == PROC_SUPER_MAGIC;
  if (opened >= 0 && !procfs) ::close(opened);
  trusted = procfs ? opened : -1;
  return {*trusted};
}

// Without procfs (a chroot that has no /proc mounted, or one with a
// /proc of its own) a checked entry can't be reopened through its
// descriptor. Then `part` is opened again, through
// no link, and used only while it is still the file that was checked: a
// file renamed into the name meanwhile is refused, though a device's
// driver has seen its open by then.
Opened open_checked_name_again(const std::string& part, const struct stat& checked, int flags,
                               const Walk& walk) {
  Opened file = open_waiting_for_leases(walk.place.get(), part, flags | O_NOFOLLOW);
  if (is_failure(file)) return file;
  struct stat now = {};
  if (const FsFailure unknown = status_of(file.fd.get(), now); unknown != FsFailure::kNone) {
    return failed(unknown);
  }
  if (now.st_dev != checked.st_dev || now.st_ino != checked.st_ino) {
    return refused("another file took its name while it was checked");
  }
  return file;
}

// Opens the file checked as `entry` (named `part` in the walk's directory)
// for its data, through that very descriptor (its /proc/self/fd name),
// never by its name again: whatever is renamed into the name meanwhile, a
// device included, is not opened at all. Only a regular file comes here: a
// FIFO, socket or device may wait for ever or reach the kernel's own data.
// O_NONBLOCK stays on, so that a file that calls itself regular but has
// nothing to give yet (procfs's kmsg) fails a read at once instead of
// waiting.
Opened open_for_data(const Opened& entry, const std::string& part, const struct stat& status,
                     int flags, const Walk& walk) {
  // A link not the running user's leads only to a regular file of its
  // owner's, so that a board's own link may not name root's files.
  if (walk.link_owner && (!S_ISREG(status.st_mode) || status.st_uid != *walk.link_owner)) {
    return refused(stranger_link_refusal(*walk.link_owner));
  }
  if (S_ISDIR(status.st_mode)) return failed(FsFailure::kAccessDenied);
  if (!S_ISREG(status.st_mode)) return failed(FsFailure::kNotRegularFile);
  if (std::string why = file_refusal(status, walk); !why.empty()) return refused(std::move(why));
  const int data_flags = (flags & O_ACCMODE) | O_NONBLOCK;
  const Procfs proc = kernel_procfs();
  if (proc.failure != FsFailure::kNone) return failed(proc.failure);
  if (proc.fd < 0) return open_checked_name_again(part, status, data_flags, walk);
  Opened file =
      open_waiting_for_leases(proc.fd, "self/fd/" + std::to_string(entry.fd.get()), data_flags);
  // The descriptor is open, so its name is missing only where this
  // process has no entry of its own (a procfs of another PID namespace).
  if (file.failure == FsFailure::kNotFound) {
    return open_checked_name_again(part, status, data_flags, walk);
  }
  return file;
}

// Gives a file a root run made in another account's directory to that
// account and the directory's group, so that the account's own runs can
// go on writing it.
FsFailure give_to_directory_owner(int fd, const struct stat& directory) {
  if (geteuid() != 0 || directory.st_uid == 0) return FsFailure::kNone;
  return fchown(fd, directory.st_uid, directory.st_gid) == 0 ? FsFailure::kNone : last_failure();
}

// Makes `part` a new empty file in the walk's directory; none when the name
// was taken meanwhile (O_EXCL), so that the walk looks at it again: only a
// file this open made is opened without a look first. Never through a
// link not the running user's (it would make a file anywhere).
std::optional<Opened> create_in(const std::string& part, const Walk& walk) {
  if (std::string why = owner_rules::creation_refusal(foreign_link_owner(walk)); !why.empty()) {
    return refused(std::move(why));
  }
  constexpr mode_t kOrdinaryFile = 0666;  // less the user's umask
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  const SystemCall call = retrying_interrupted(
      [&] { return ::openat(walk.place.get(), part.c_str(), kFlags | O_CLOEXEC, kOrdinaryFile); });
  if (call.error == EEXIST) return std::nullopt;
  if (call.failed()) return failed(call);
  Opened file = opened_with(call);
  if (const FsFailure given = give_to_directory_owner(file.fd.get(), walk.place_status);
      given != FsFailure::kNone) {
    return failed(given);
  }
  return file;
}

// One part of the walk: a link is followed, a directory is gone into, the
// last part opened (or made). None while the walk goes on.
std::optional<Opened> take_step(const std::string& part, bool last, int flags, Walk& walk) {
  Opened entry = entry_in(walk.place.get(), part);
  if (entry.failure == FsFailure::kNotFound && last && walk.creating) {
    std::optional<Opened> created = create_in(part, walk);
    if (created) return created;
    if (std::optional<Opened> loop = one_more_step(walk)) return loop;
    walk.parts.push_back(part);  // taken meanwhile: looked at again
    return std::nullopt;
  }
  if (is_failure(entry)) return behind_stranger_link(std::move(entry), walk);
  struct stat status = {};
  if (const FsFailure unknown = status_of(entry.fd.get(), status); unknown != FsFailure::kNone) {
    return behind_stranger_link(failed(unknown), walk);
  }
  if (S_ISLNK(status.st_mode)) return follow_link(entry, status, walk);
  if (last) return open_for_data(entry, part, status, flags, walk);
  if (!S_ISDIR(status.st_mode)) {
    return behind_stranger_link(failed(failure_for_errno(ENOTDIR)), walk);
  }
  if (const FsFailure moved = move_to(walk, std::move(entry.fd)); moved != FsFailure::kNone) {
    return behind_stranger_link(failed(moved), walk);
  }
  return std::nullopt;
}

// Opens `name` with `flags` (O_CREAT: making it when it is missing),
// following each link met on the way, at its end or among its
// directories, only as far as the rules above allow.
//
// The check and the open must see the same file, or another user could
// swap a trusted link, a directory or a device in between. So the path is
// walked one part at a time from a directory held open, no lookup follows
// a link, and every part is looked at through a descriptor of its own
// (entry_in) that the next step, the open for data among them, goes on
// from. O_PATH, AT_EMPTY_PATH, readlinkat on "" and /proc/self/fd are
// Linux's; the portable way (lstat, then readlink, then open, each by
// name) leaves a window between every two of them.
Opened open_following_trusted_links(std::string_view name, int flags) {
  Walk walk;
  walk.creating = (flags & O_CREAT) != 0;
  if (const FsFailure unknown = move_to(walk, Descriptor()); unknown != FsFailure::kNone) {
    return failed(unknown);
  }
  if (const FsFailure failure = walk_on_to(name, walk); failure != FsFailure::kNone) {
    return failed(failure);
  }
  while (!walk.parts.empty()) {
    const std::string part = std::move(walk.parts.back());
    walk.parts.pop_back();
    if (std::optional<Opened> done = take_step(part, walk.parts.empty(), flags, walk)) {
      return std::move(*done);
    }
  }
  return failed(FsFailure::kNotFound);
}

// Opens `name`, or the entry that matches it ignoring case, and leaves in
// `found` the name it tried last: the match when there was one.
Opened open_ignoring_case(std::string_view name, std::string& found, int flags) {
  found = name;
  Opened opened = open_following_trusted_links(found, flags);
  if (opened.failure == FsFailure::kNotFound) {
    if (std::optional<std::string> match = entry_matching_ignoring_case(name)) {
      found = std::move(*match);
      opened = open_following_trusted_links(found, flags);
    }
  }
  return opened;
}

// Takes the page for this run alone: an exclusive flock(2) lock, in which a
// sysop's script can take part with flock(1), held for as long as the
// descriptor is open. Readers take no lock and never wait. A page another
// run holds is kLocked at once, before anything of it is changed.
FsFailure lock_for_this_run(int fd) {
  const SystemCall locked = retrying_interrupted([fd] { return flock(fd, LOCK_EX | LOCK_NB); });
  if (locked.error == EWOULDBLOCK) return FsFailure::kLocked;
  return failure_for_errno(locked.error);
}

// The descriptor a handle stands for; -1, which no call takes, for none.
int descriptor_of(FileHandle handle) {
  return handle.is_open() ? static_cast<int>(handle.native()) : -1;
}

OpenResult result_of(Opened opened, std::string found) {
  if (is_failure(opened)) return {opened.failure, {}, std::move(found), std::move(opened.refusal)};
  return {FsFailure::kNone, FileHandle::of(opened.fd.release()), std::move(found), {}};
}

// A page takes space as an account's file does: a root run gives up its
// right to the blocks a file system keeps back for root, and to pass disk
// quotas (CAP_SYS_RESOURCE), before the page is written, so that a page in
// another account's folder never fills a disk further than that account's
// own run could. Only the effective set changes, and only for this
// process; where it can't be changed the run goes on as before.
void take_space_as_an_account() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> sets{};
  if (syscall(SYS_capget, &header, sets.data()) != 0) return;
  sets[CAP_TO_INDEX(CAP_SYS_RESOURCE)].effective &= ~CAP_TO_MASK(CAP_SYS_RESOURCE);
  (void)syscall(SYS_capset, &header, sets.data());
}

// A root run writes another account's page with that account's rights to
// space: ext4 keeps its reserved blocks for root by file-system user, not
// by capability alone. So at the first write the process takes the file's
// owner as its file-system user, for good: by then a run has made every
// open, and whatever it opened later it would open with no more rights
// than that account. Decided once; a file of root's changes nothing.
void write_as_owner_of(int fd) {
  static bool decided = false;
  if (std::exchange(decided, true) || geteuid() != 0) return;
  struct stat status = {};
  if (fstat(fd, &status) == 0 && status.st_uid != 0) (void)setfsuid(status.st_uid);
}

// The page opened for writing as `found`, held for this run.
OpenResult held_for_this_run(Opened opened, std::string found) {
  if (!is_failure(opened)) {
    if (const FsFailure locked = lock_for_this_run(opened.fd.get()); locked != FsFailure::kNone) {
      opened = failed(locked);
    }
  }
  return result_of(std::move(opened), std::move(found));
}

// The name a new page is made under: the entry that matches it ignoring
// case (a dangling link, as no file was found through it), so that the
// page is made through that link by the link rules, never beside it; the
// name as spelled when the directory has none.
std::string name_to_create(std::string_view name) {
  std::string spelled(name);
  if (!is_failure(entry_in(AT_FDCWD, spelled))) return spelled;
  return entry_matching_ignoring_case(name).value_or(std::move(spelled));
}

// Whether `handle` is a regular file of `length` bytes, which needs no cut.
// A cut costs a journal transaction, which may wait for the one before it,
// and on ext4 a cut of an empty file to 0 bytes also makes its close write
// the whole page out at once. A FIFO or a device is always cut, so that
// the cut fails at once.
bool has_length(FileHandle handle, off_t length) {
  struct stat status = {};
  return fstat(descriptor_of(handle), &status) == 0 && S_ISREG(status.st_mode) &&
         status.st_size == length;
}

// Whether `fd` is open on a file of an overlay (overlayfs), which shows an
// identity of its own while its data is a file's of a layer beneath.
bool is_on_overlay(int fd) {
  struct statfs file_system = {};
  return fstatfs(fd, &file_system) == 0 && file_system.f_type == OVERLAYFS_SUPER_MAGIC;
}

// Whether the watcher, which watches reads only, has been told of one
// since it was last asked.
bool read_seen(int watcher) {
  alignas(inotify_event) char events[4096];
  bool seen = false;
  while (::read(watcher, events, sizeof events) > 0) seen = true;
  return seen;
}

// Reads in a row that must each be seen at the layer's file before it
// counts as the one the overlay's file reads: another process's read of
// it is seen too, but hardly at each of these instants.
constexpr int kReadsSeen = 3;

// Whether reading `overlay`, a file of an overlay, reads the file `layer`.
// Their identities can't say: the overlay shows its own, and after a copy
// up still the one of the file copied. But the kernel tells whoever
// watches a file of each read of it (inotify), a read through the overlay
// too, as it comes. The overlay's file is read again through procfs, so
// that a page open for writing only can be read too; where that can't be
// done the answer is no, as before this look.
bool reads_reach(int overlay, int layer) {
  const int proc = kernel_procfs().fd;
  if (proc < 0) return false;
  const Descriptor reader(::openat(proc, ("self/fd/" + std::to_string(overlay)).c_str(),
                                   O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  const Descriptor watcher(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (reader.get() < 0 || watcher.get() < 0) return false;
  const std::string watched = "/proc/self/fd/" + std::to_string(layer);
  if (inotify_add_watch(watcher.get(), watched.c_str(), IN_ACCESS) < 0) return false;
  for (int tries = 0; tries < kReadsSeen; ++tries) {
    (void)read_seen(watcher.get());  // what came before this read
    char byte = 0;
    if (pread(reader.get(), &byte, 1, 0) < 0 || !read_seen(watcher.get())) return false;
  }
  return true;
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
    case EAGAIN:
      return FsFailure::kWouldWait;
    default:
      return FsFailure::kOther;
  }
}

OpenResult NativeFileSystem::open_existing(std::string_view name, AccessMode mode) {
  std::string found;
  if (mode == AccessMode::kWriteOnly) {
    take_space_as_an_account();
    Opened opened = open_ignoring_case(name, found, O_WRONLY);
    return held_for_this_run(std::move(opened), std::move(found));
  }
  Opened opened = open_ignoring_case(name, found, O_RDONLY);
  return result_of(std::move(opened), std::move(found));
}

OpenResult NativeFileSystem::create_file(std::string_view name) {
  // Two runs may both have found no page: the later create finds the file
  // the first one made, opens it as an existing file and finds it held.
  take_space_as_an_account();
  std::string found = name_to_create(name);
  Opened opened = open_following_trusted_links(found, O_WRONLY | O_CREAT);
  return held_for_this_run(std::move(opened), std::move(found));
}

FsFailure NativeFileSystem::set_length(FileHandle handle, std::uint64_t length) {
  const std::optional<off_t> end = as_file_offset(length);
  if (!end) return failure_for_errno(EFBIG);  // what the system says of a length past its limit
  if (has_length(handle, *end)) return FsFailure::kNone;
  const SystemCall cut =
      retrying_interrupted([&] { return ftruncate(descriptor_of(handle), *end); });
  return failure_for_errno(cut.error);
}

IoResult NativeFileSystem::read_at(FileHandle handle, std::uint64_t offset, char* buffer,
                                   std::size_t size) {
  const std::optional<off_t> at = as_file_offset(offset);
  if (!at) return {failure_for_errno(EINVAL), 0};  // as pread answers an offset it cannot take
  const SystemCall got =
      retrying_interrupted([&] { return pread(descriptor_of(handle), buffer, size, *at); });
  if (got.failed()) return {failure_for_errno(got.error), 0};
  return {FsFailure::kNone, static_cast<std::size_t>(got.result)};  // 0 <= got <= size
}

IoResult write_outcome(const WriteAllResult& written, std::size_t handed) {
  if (written.taken == handed) return {FsFailure::kNone, written.taken};
  if (written.error == 0) return {FsFailure::kDiskFull, written.taken};
  return {failure_for_errno(written.error), written.taken};
}

IoResult NativeFileSystem::write(FileHandle handle, std::string_view bytes) {
  // One request normally takes everything. A short one is followed by a
  // request for the rest, whose failure (no space, most likely) tells why.
  write_as_owner_of(descriptor_of(handle));
  return write_outcome(write_all(descriptor_of(handle), bytes), bytes.size());
}

IdentityResult NativeFileSystem::identity_of(FileHandle handle) {
  struct stat status = {};
  if (fstat(descriptor_of(handle), &status) != 0) return {last_failure(), {}};
  return {FsFailure::kNone, {status.st_dev, status.st_ino, 0}};
}

bool NativeFileSystem::hold_the_same_data(FileHandle a, FileHandle b) {
  const int first = descriptor_of(a);
  const int second = descriptor_of(b);
  const bool first_on_overlay = is_on_overlay(first);
  // Both on overlays (or both not): their identities tell, or nothing here.
  if (first_on_overlay == is_on_overlay(second)) return false;
  return first_on_overlay ? reads_reach(first, second) : reads_reach(second, first);
}

FsFailure NativeFileSystem::close_checked(FileHandle handle) {
  if (!handle.is_open()) return FsFailure::kNone;
  // Linux has let go of the descriptor even when close reports EINTR; the
  // signal says nothing of the file.
  if (::close(descriptor_of(handle)) == 0 || errno == EINTR) return FsFailure::kNone;
  return last_failure();
}

}  // namespace varnock
