#include <windows.h>

#include "platform/native_file_system.h"
// After windows.h, which they need.
#include <aclapi.h>
#include <ntdef.h>
#include <winioctl.h>

#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32_file_system.h"
#include "platform/win32_path.h"
#include "platform/win32_write.h"

namespace varnock {
namespace {

// Sharing while the program holds a file open:
//   - inputs share everything, so nobody else is kept from the listing;
//   - the page shares reading only. A second run's open for writing is then
//     refused with a sharing violation (error 70) before it empties
//     anything, while a web server, which opens the page for reading and
//     lets others write, reads it during the run. A byte-range lock
//     (LockFileEx) would not do: Windows enforces it against readers too.
constexpr DWORD kShareForInputs = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kShareForThePage = FILE_SHARE_READ;
// A name on the way to a file (a link, a folder, the file itself until it
// is known to be one) while it is checked and until the file is open. The
// handle asks for data access, so it takes part in sharing, and it shares
// no deleting: nobody can remove, rename or replace the name meanwhile. A
// handle with attribute access only would take no part, and the name could
// be renamed away under it.
constexpr DWORD kShareWhileHeld = FILE_SHARE_READ | FILE_SHARE_WRITE;

// How many links one open follows at most: the system's own limit for the
// reparse points of one path.
constexpr int kMostLinksFollowed = 63;

// The Win32 error codes a file operation can meet, by the kind each
// stands for. The first codes are those of DOS, whose failure table this
// follows row by row; the later ones are the codes for which Linux gives
// an errno of the same meaning, and they get the kind that errno gets.
// Any code not here is kOther.
struct Win32Failure {
  DWORD error;
  FsFailure kind;
};

// Codes that mingw-w64's winerror.h does not name: ERROR_DISK_QUOTA_EXCEEDED,
// ERROR_NO_SUCH_DEVICE, ERROR_DEVICE_HARDWARE_ERROR.
constexpr DWORD kDiskQuotaExceeded = 1295;
constexpr DWORD kNoSuchDevice = 433;
constexpr DWORD kDeviceHardwareError = 483;

constexpr Win32Failure kWin32Failures[] = {
    // file not found; no more files
    {ERROR_FILE_NOT_FOUND, FsFailure::kNotFound},
    {ERROR_NO_MORE_FILES, FsFailure::kNotFound},
    // path not found; also a name the system can't take (ENAMETOOLONG),
    // a file where a directory should be (ENOTDIR), a network path that
    // is not there, and a link that can't be followed (ELOOP)
    {ERROR_PATH_NOT_FOUND, FsFailure::kPathNotFound},
    {ERROR_INVALID_NAME, FsFailure::kPathNotFound},
    {ERROR_BAD_PATHNAME, FsFailure::kPathNotFound},
    {ERROR_FILENAME_EXCED_RANGE, FsFailure::kPathNotFound},
    {ERROR_DIRECTORY, FsFailure::kPathNotFound},
    {ERROR_BAD_NETPATH, FsFailure::kPathNotFound},
    {ERROR_BAD_NET_NAME, FsFailure::kPathNotFound},
    {ERROR_CANT_ACCESS_FILE, FsFailure::kPathNotFound},
    {ERROR_CANT_RESOLVE_FILENAME, FsFailure::kPathNotFound},
    // too many open files
    {ERROR_TOO_MANY_OPEN_FILES, FsFailure::kTooManyOpenFiles},
    // access denied; medium write-protected; also a share that refuses the
    // user (EACCES), a privilege the user lacks (EPERM) and a device in use
    // (EBUSY). A sharing or lock violation is a file held elsewhere: the
    // same number, but a report names it as such.
    {ERROR_ACCESS_DENIED, FsFailure::kAccessDenied},
    {ERROR_SHARING_VIOLATION, FsFailure::kLocked},
    {ERROR_LOCK_VIOLATION, FsFailure::kLocked},
    {ERROR_WRITE_PROTECT, FsFailure::kAccessDenied},
    {ERROR_NETWORK_ACCESS_DENIED, FsFailure::kAccessDenied},
    {ERROR_PRIVILEGE_NOT_HELD, FsFailure::kAccessDenied},
    {ERROR_BUSY, FsFailure::kAccessDenied},
    // not enough memory
    {ERROR_NOT_ENOUGH_MEMORY, FsFailure::kNoMemory},
    {ERROR_OUTOFMEMORY, FsFailure::kNoMemory},
    // invalid drive; unit not recognised; also no such device (ENODEV)
    {ERROR_INVALID_DRIVE, FsFailure::kInvalidDrive},
    {ERROR_BAD_UNIT, FsFailure::kInvalidDrive},
    {ERROR_DEV_NOT_EXIST, FsFailure::kInvalidDrive},
    {kNoSuchDevice, FsFailure::kInvalidDrive},
    // drive not ready; also no medium in the drive, a device not connected
    {ERROR_NOT_READY, FsFailure::kDriveNotReady},
    {ERROR_NO_MEDIA_IN_DRIVE, FsFailure::kDriveNotReady},
    {ERROR_DEVICE_NOT_CONNECTED, FsFailure::kDriveNotReady},
    // data (CRC) error; seek error; medium not recognised; sector not
    // found; read fault; write fault; also a device I/O error (EIO), a
    // volume or medium the system does not recognise, a hardware error, a
    // failed disk operation, a damaged file or disk
    {ERROR_CRC, FsFailure::kMediumError},
    {ERROR_SEEK, FsFailure::kMediumError},
    {ERROR_NOT_DOS_DISK, FsFailure::kMediumError},
    {ERROR_SECTOR_NOT_FOUND, FsFailure::kMediumError},
    {ERROR_READ_FAULT, FsFailure::kMediumError},
    {ERROR_WRITE_FAULT, FsFailure::kMediumError},
    {ERROR_IO_DEVICE, FsFailure::kMediumError},
    {ERROR_UNRECOGNIZED_VOLUME, FsFailure::kMediumError},
    {ERROR_UNRECOGNIZED_MEDIA, FsFailure::kMediumError},
    {kDeviceHardwareError, FsFailure::kMediumError},
    {ERROR_DISK_OPERATION_FAILED, FsFailure::kMediumError},
    {ERROR_FILE_CORRUPT, FsFailure::kMediumError},
    {ERROR_DISK_CORRUPT, FsFailure::kMediumError},
    // printer out of paper
    {ERROR_OUT_OF_PAPER, FsFailure::kOutOfPaper},
    // general failure
    {ERROR_GEN_FAILURE, FsFailure::kGeneralFailure},
    // not the same device
    {ERROR_NOT_SAME_DEVICE, FsFailure::kNotSameDevice},
    // invalid handle; invalid access code; invalid format; invalid data;
    // command not recognised; bad request length; also an invalid
    // argument (EINVAL)
    {ERROR_INVALID_HANDLE, FsFailure::kInvalidHandle},
    {ERROR_INVALID_ACCESS, FsFailure::kInvalidHandle},
    {ERROR_BAD_FORMAT, FsFailure::kInvalidHandle},
    {ERROR_INVALID_DATA, FsFailure::kInvalidHandle},
    {ERROR_BAD_COMMAND, FsFailure::kInvalidHandle},
    {ERROR_BAD_LENGTH, FsFailure::kInvalidHandle},
    {ERROR_INVALID_PARAMETER, FsFailure::kInvalidHandle},
    // damaged memory bookkeeping; invalid memory block; invalid
    // environment
    {ERROR_ARENA_TRASHED, FsFailure::kDamagedMemory},
    {ERROR_INVALID_BLOCK, FsFailure::kDamagedMemory},
    {ERROR_BAD_ENVIRONMENT, FsFailure::kDamagedMemory},
    // invalid function; attempt to remove the current directory
    {ERROR_INVALID_FUNCTION, FsFailure::kOther},
    {ERROR_CURRENT_DIRECTORY, FsFailure::kOther},
    // no space left, a quota reached, a file past its size limit (ENOSPC,
    // EDQUOT, EFBIG): a full disk
    {ERROR_DISK_FULL, FsFailure::kDiskFull},
    {ERROR_HANDLE_DISK_FULL, FsFailure::kDiskFull},
    {kDiskQuotaExceeded, FsFailure::kDiskFull},
    {ERROR_FILE_TOO_LARGE, FsFailure::kDiskFull},
};

std::wstring wide_name(std::string_view name) {
  if (name.empty()) return {};
  const int size = static_cast<int>(name.size());
  const int wide_size = MultiByteToWideChar(CP_UTF8, 0, name.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.data(), size, wide.data(), wide_size);
  return wide;
}

std::string utf8_name(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string name(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, name.data(), size, nullptr, nullptr);
  return name;
}

FsFailure last_failure() { return failure_for_win32_error(GetLastError()); }

struct HandleCloser {
  void operator()(void* handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// Owns what CreateFileW gave: none for INVALID_HANDLE_VALUE.
OwnedHandle owned(HANDLE handle) {
  return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

OwnedHandle open_handle(const std::wstring& name, DWORD access, DWORD share, DWORD disposition,
                        DWORD flags) {
  return owned(CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr));
}

FileHandle handle_of(HANDLE native) {
  return FileHandle::of(reinterpret_cast<std::intptr_t>(native));
}

// The HANDLE a FileHandle keeps: the same bits (std::bit_cast, which
// g++ 10 lacks).
HANDLE native(FileHandle handle) {
  if (!handle.is_open()) return INVALID_HANDLE_VALUE;
  const std::intptr_t value = handle.native();
  HANDLE native_handle = nullptr;
  static_assert(sizeof native_handle == sizeof value);
  std::memcpy(&native_handle, &value, sizeof native_handle);
  return native_handle;
}

// The current directory, the board's folder, as a route; none when the
// system can't say.
std::optional<Route> current_directory() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return std::nullopt;
  std::wstring path(size, L'\0');
  const DWORD length = GetCurrentDirectoryW(size, path.data());
  if (length == 0 || length >= size) return std::nullopt;
  path.resize(length);
  return absolute_route(path);
}

// Of the entries of `folder` that `pattern` finds, `name` as spelled when
// it is among them, otherwise the first in byte order that equals `name`
// ignoring ASCII case; none when there is no such entry or the folder
// can't be listed.
std::optional<std::string> entry_matching(const Route& folder, const std::wstring& pattern,
                                          std::string_view name) {
  Route search_path = folder;
  search_path.step(pattern);
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW(search_path.path().c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> first;
  do {
    std::string entry_name = utf8_name(entry.cFileName);
    if (entry_name == name) {
      first = std::move(entry_name);
      break;
    }
    if (equal_ignoring_ascii_case(entry_name, name) && (!first || entry_name < *first)) {
      first = std::move(entry_name);
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return first;
}

// The name the board's folder has for `name` by the rule of DOS names,
// whatever the file system's own rule for letter case: `name` as spelled
// when there is such an entry, otherwise the first entry in byte order
// that matches it ignoring ASCII case; `name` itself when there is none or
// the folder can't be listed. The folder's own search for the name finds
// every spelling at once where names are matched ignoring case, without a
// look at the other files of the area; a folder marked case-sensitive
// finds no FILES.BBS for "files.bbs" that way, so then it is listed whole.
std::string entry_for(const Route& folder, std::string_view name) {
  std::optional<std::string> found = entry_matching(folder, wide_name(name), name);
  if (!found) found = entry_matching(folder, L"*", name);
  return found ? *found : std::string(name);
}

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// The owner of a file or folder, with the security descriptor that holds
// it; none where the file system keeps no owners (FAT).
struct Owner {
  std::unique_ptr<void, LocalFreer> descriptor;
  PSID sid = nullptr;
};

Owner owner_of_handle(HANDLE handle) {
  Owner owner;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner.sid, nullptr,
                      nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  owner.descriptor.reset(descriptor);
  return owner;
}

// The owner of a folder the walk has passed, or of the board's folder: held
// or the current directory, so it is the folder the name was found in.
Owner owner_of_folder(const Route& folder) {
  const OwnedHandle handle =
      open_handle(folder.path(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareForInputs,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  return handle ? owner_of_handle(handle.get()) : Owner{};
}

// Whether `sid` is the user running the program, or the owner the system
// gives that user's new files (the Administrators group, when elevated).
bool is_running_user(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const OwnedHandle owned_token(token);
  bool found = false;
  for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    if (size == 0) continue;
    std::string buffer(size, '\0');
    if (!GetTokenInformation(token, kind, buffer.data(), size, &size)) continue;
    // TOKEN_USER and TOKEN_OWNER both start with the SID they name.
    PSID named = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                   : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    found = found || EqualSid(named, sid) != 0;
  }
  return found;
}

// Whether `sid` owns `folder`.
bool owns(PSID sid, const Route& folder) {
  const Owner folder_owner = owner_of_folder(folder);
  return folder_owner.sid != nullptr && EqualSid(folder_owner.sid, sid) != 0;
}

// Whether the link open as `link`, which stands in `folder`, may be
// followed: it belongs to the user running the program or to the folder's
// owner. A link planted by someone else would steer the run to a file of
// their choosing.
bool link_is_trusted(HANDLE link, const Route& folder) {
  const Owner owner = owner_of_handle(link);
  return owner.sid != nullptr && (is_running_user(owner.sid) || owns(owner.sid, folder));
}

// Whether a file with more than one hard link, open as `file` under a name
// in `folder`, may be used: only one of the folder's owner. Any account
// that may write the folder can link a file into it; a hard link has no
// owner of its own, so the file's owner can't tell who made it, and the
// running user's own files (an administrator's, in a nightly task) are no
// safer than others'.
bool hard_link_is_trusted(HANDLE file, const Route& folder) {
  const Owner owner = owner_of_handle(file);
  return owner.sid != nullptr && owns(owner.sid, folder);
}

struct Attributes {
  DWORD attributes = 0;
  DWORD reparse_tag = 0;
};

Attributes attributes_of(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return {};
  return {info.FileAttributes, info.ReparseTag};
}

bool is_reparse_point(const Attributes& attributes) {
  return (attributes.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool is_link(const Attributes& attributes) {
  return is_reparse_point(attributes) && (attributes.reparse_tag == IO_REPARSE_TAG_SYMLINK ||
                                          attributes.reparse_tag == IO_REPARSE_TAG_MOUNT_POINT);
}

// Where a link points, as it keeps it.
struct LinkTarget {
  std::wstring path;
  bool relative = false;
};

// The target of the link open as `link` (a symbolic link or a junction);
// none when it can't be read.
std::optional<LinkTarget> target_of(HANDLE link) {
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                       static_cast<DWORD>(buffer.size()), &got, nullptr)) {
    return std::nullopt;
  }
  const auto* data = reinterpret_cast<const REPARSE_DATA_BUFFER*>(buffer.data());
  if (data->ReparseTag == IO_REPARSE_TAG_SYMLINK) {
    const auto& link_data = data->SymbolicLinkReparseBuffer;
    return LinkTarget{{link_data.PathBuffer + link_data.SubstituteNameOffset / sizeof(WCHAR),
                       link_data.SubstituteNameLength / sizeof(WCHAR)},
                      (link_data.Flags & SYMLINK_FLAG_RELATIVE) != 0};
  }
  if (data->ReparseTag == IO_REPARSE_TAG_MOUNT_POINT) {
    const auto& junction = data->MountPointReparseBuffer;
    return LinkTarget{{junction.PathBuffer + junction.SubstituteNameOffset / sizeof(WCHAR),
                       junction.SubstituteNameLength / sizeof(WCHAR)},
                      false};
  }
  return std::nullopt;
}

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

DWORD link_count(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(file, &info) ? info.nNumberOfLinks : 1;
}

// How one file is to be opened.
struct Request {
  HeldAs as;    // kFileToRead or kFileToWrite
  DWORD share;  // sharing once the file is open
  bool create;  // a missing file is made
};

DWORD access_for(HeldAs as) {
  switch (as) {
    case HeldAs::kFolder:
      return FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL;
    case HeldAs::kFileToRead:
      return GENERIC_READ | FILE_READ_ATTRIBUTES;
    case HeldAs::kFileToWrite:
      return GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  }
  return 0;
}

// The sharing of a held name: the page shares less than that anyway.
DWORD share_while_held(HeldAs as) {
  return as == HeldAs::kFileToWrite ? kShareForThePage : kShareWhileHeld;
}

struct Opened {
  FsFailure failure = FsFailure::kNone;
  OwnedHandle file;
};

Opened failed(FsFailure failure) { return {failure, nullptr}; }

// The file that ends a walk, open as `held` with the request's access,
// checked and made ready for the run: a disk file (not a device, a pipe or
// a console), with a second hard link only when that is trusted,
// and shared as the request says. A reparse point that is no link (a file
// of a cloud folder, say) is opened once more the ordinary way, so that its
// file system driver serves its data, and must be the same file.
Opened finish(OwnedHandle held, const Attributes& attributes, const Route& route,
              const Request& request) {
  const DWORD access = access_for(request.as) & ~static_cast<DWORD>(FILE_READ_ATTRIBUTES);
  if (GetFileType(held.get()) != FILE_TYPE_DISK) return failed(FsFailure::kNotRegularFile);
  if (link_count(held.get()) > 1 && !hard_link_is_trusted(held.get(), route.parent())) {
    return failed(FsFailure::kAccessDenied);
  }
  if (is_reparse_point(attributes)) {
    OwnedHandle served =
        open_handle(route.path(), access, request.share, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (!served) return failed(last_failure());
    if (!same_file(held.get(), served.get())) return failed(FsFailure::kAccessDenied);
    return {FsFailure::kNone, std::move(served)};
  }
  if (share_while_held(request.as) == request.share) return {FsFailure::kNone, std::move(held)};
  // The same file under the sharing of the run; no name is looked up.
  OwnedHandle shared = owned(ReOpenFile(held.get(), access, request.share, 0));
  if (!shared) return failed(last_failure());
  return {FsFailure::kNone, std::move(shared)};
}

// Opens `name` in the board's folder, one name of the path at a time, each
// opened without following a link (FILE_FLAG_OPEN_REPARSE_POINT). A
// symbolic link or a junction met on the way, among the three names or in
// a link's target, is followed only when it is trusted, each against the
// folder that holds it. Every link and folder passed stays open, sharing
// no deleting, until the file is open: the check and the open see the
// same link, and a folder checked can't be swapped for another before the
// names in it are looked up.
Opened open_following_trusted_links(std::string_view name, const Request& request) {
  std::optional<Route> route = current_directory();
  if (!route) return failed(last_failure());
  std::deque<std::wstring> pending;
  for (std::wstring& part : parts_of(wide_name(name))) pending.push_back(std::move(part));
  std::vector<OwnedHandle> held;
  int followed = 0;
  while (!pending.empty()) {
    const std::wstring part = std::move(pending.front());
    pending.pop_front();
    const std::size_t depth = route->parts.size();
    route->step(part);
    if (route->parts.size() <= depth) continue;  // "." or ".."
    const bool last = pending.empty();
    OwnedHandle handle = owned(
        open_held(route->path(), last ? request.as : HeldAs::kFolder, last && request.create));
    if (!handle) {
      // A folder on the way that is not there leaves no path.
      const FsFailure failure = last_failure();
      return failed(!last && failure == FsFailure::kNotFound ? FsFailure::kPathNotFound : failure);
    }
    const Attributes attributes = attributes_of(handle.get());
    if (!is_link(attributes)) {
      if (last) return finish(std::move(handle), attributes, *route, request);
      held.push_back(std::move(handle));
      continue;
    }
    if (!link_is_trusted(handle.get(), route->parent())) return failed(FsFailure::kAccessDenied);
    if (++followed > kMostLinksFollowed) return failed(FsFailure::kPathNotFound);
    const std::optional<LinkTarget> target = target_of(handle.get());
    if (!target) return failed(FsFailure::kPathNotFound);
    held.push_back(std::move(handle));
    if (!follow_link(*route, pending, target->path, target->relative)) {
      return failed(FsFailure::kPathNotFound);
    }
  }
  // The name left no file to open ("." or "..": a folder).
  return failed(FsFailure::kAccessDenied);
}

OpenResult result_of(Opened opened, std::string found) {
  if (opened.failure != FsFailure::kNone) return {opened.failure, {}, std::move(found)};
  return {FsFailure::kNone, handle_of(opened.file.release()), std::move(found)};
}

}  // namespace

FsFailure failure_for_win32_error(std::uint32_t error) {
  if (error == ERROR_SUCCESS) return FsFailure::kNone;
  for (const Win32Failure& row : kWin32Failures) {
    if (row.error == error) return row.kind;
  }
  return FsFailure::kOther;
}

FsFailure failure_of_write(std::uint32_t error, std::uint64_t file_end, std::size_t left) {
  // A FAT32 file ends at 4 GiB less one byte; past that some file systems
  // refuse the write as an invalid parameter rather than as a full disk.
  constexpr std::uint64_t kLongestFat32File = 0xFFFFFFFFU;
  if (error == ERROR_INVALID_PARAMETER && file_end + left > kLongestFat32File) {
    return FsFailure::kDiskFull;
  }
  return failure_for_win32_error(error);
}

void* open_held(const std::wstring& path, HeldAs as, bool create) {
  const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT |
                      (as == HeldAs::kFolder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL);
  return CreateFileW(path.c_str(), access_for(as), share_while_held(as), nullptr,
                     create ? OPEN_ALWAYS : OPEN_EXISTING, flags, nullptr);
}

OpenResult NativeFileSystem::open_existing(std::string_view name, AccessMode mode) {
  const std::optional<Route> here = current_directory();
  std::string found = here ? entry_for(*here, name) : std::string(name);
  const bool reading = mode == AccessMode::kReadOnly;
  const Request request{reading ? HeldAs::kFileToRead : HeldAs::kFileToWrite,
                        reading ? kShareForInputs : kShareForThePage, false};
  Opened opened = open_following_trusted_links(found, request);
  return result_of(std::move(opened), std::move(found));
}

OpenResult NativeFileSystem::create_file(std::string_view name) {
  // Two runs may both have found no page: the first one's open makes it,
  // and its sharing refuses the second one's open (error 70), as for a
  // page that was there. A page made meanwhile and no longer held is
  // opened and emptied.
  OpenResult created =
      result_of(open_following_trusted_links(name, {HeldAs::kFileToWrite, kShareForThePage, true}),
                std::string(name));
  if (created.failure != FsFailure::kNone) return created;
  if (const FsFailure emptied = set_length(created.handle, 0); emptied != FsFailure::kNone) {
    close(created.handle);
    return {emptied, {}, std::move(created.name)};
  }
  return created;
}

FsFailure NativeFileSystem::set_length(FileHandle handle, std::uint64_t length) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFilePointerEx(native(handle), at, nullptr, FILE_BEGIN) || !SetEndOfFile(native(handle))) {
    return last_failure();
  }
  return FsFailure::kNone;
}

IoResult NativeFileSystem::read_at(FileHandle handle, std::uint64_t offset, char* buffer,
                                   std::size_t size) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32U);
  const DWORD wanted = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(native(handle), buffer, wanted, &got, &at)) {
    // Reading at or past the end is the end, not a failure.
    if (GetLastError() == ERROR_HANDLE_EOF) return {FsFailure::kNone, 0};
    return {last_failure(), 0};
  }
  return {FsFailure::kNone, got};
}

IoResult NativeFileSystem::write(FileHandle handle, std::string_view bytes) {
  // One request normally takes everything. A short one is followed by a
  // request for the rest, whose failure (no space, most likely) tells why;
  // one that takes nothing and names no reason is a full disk.
  const WriteAllResult written = write_all(native(handle), bytes, WriteAt::kFileEnd);
  if (written.taken == bytes.size()) return {FsFailure::kNone, written.taken};
  if (written.error == 0) return {FsFailure::kDiskFull, written.taken};
  LARGE_INTEGER end{};
  const std::uint64_t file_end =
      GetFileSizeEx(native(handle), &end) ? static_cast<std::uint64_t>(end.QuadPart) : 0;
  return {failure_of_write(written.error, file_end, bytes.size() - written.taken), written.taken};
}

void NativeFileSystem::close(FileHandle handle) {
  if (handle.is_open()) CloseHandle(native(handle));
}

}  // namespace varnock
