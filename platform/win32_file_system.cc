#include <windows.h>

#include "platform/native_file_system.h"
// After windows.h, which it needs.
#include <aclapi.h>

#include <memory>
#include <string>

#include "platform/win32_file_system.h"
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
// The name itself while it is examined and opened: without delete sharing
// it can be neither removed nor renamed nor replaced in between.
constexpr DWORD kShareForTheNameCheck = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The Win32 error codes a file operation can meet, by the kind each
// stands for. The first codes are those of DOS, whose failure table this
// follows row by row; the later ones are the codes for which Linux gives
// an errno of the same meaning, and they get the kind that errno gets.
// Any code not here is kOther.
struct Win32Failure {
  DWORD error;
  FsFailure kind;
};

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's winerror.h does not name.
constexpr DWORD kDiskQuotaExceeded = 1295;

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
    // drive not ready
    {ERROR_NOT_READY, FsFailure::kDriveNotReady},
    // data (CRC) error; seek error; medium not recognised; sector not
    // found; read fault; write fault; also a device I/O error (EIO)
    {ERROR_CRC, FsFailure::kMediumError},
    {ERROR_SEEK, FsFailure::kMediumError},
    {ERROR_NOT_DOS_DISK, FsFailure::kMediumError},
    {ERROR_SECTOR_NOT_FOUND, FsFailure::kMediumError},
    {ERROR_READ_FAULT, FsFailure::kMediumError},
    {ERROR_WRITE_FAULT, FsFailure::kMediumError},
    {ERROR_IO_DEVICE, FsFailure::kMediumError},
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

FsFailure last_failure() { return failure_for_win32_error(GetLastError()); }

struct HandleCloser {
  void operator()(void* handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

OwnedHandle open_handle(const std::wstring& name, DWORD access, DWORD share, DWORD disposition,
                        DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  HANDLE handle = CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
  return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// The owner of a file or directory, with the security descriptor that
// holds it; none where the file system keeps no owners (FAT).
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

Owner owner_of_current_directory() {
  Owner owner;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  wchar_t here[] = L".";
  if (GetNamedSecurityInfoW(here, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner.sid, nullptr,
                            nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  owner.descriptor.reset(descriptor);
  return owner;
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

// A link planted by someone else is not followed: a symbolic link or
// junction is taken only when it belongs to the user running the program or
// to the owner of the directory it stands in.
bool link_may_be_followed(HANDLE link) {
  const Owner link_owner = owner_of_handle(link);
  if (link_owner.sid == nullptr) return false;
  if (is_running_user(link_owner.sid)) return true;
  const Owner directory_owner = owner_of_current_directory();
  return directory_owner.sid != nullptr && EqualSid(directory_owner.sid, link_owner.sid) != 0;
}

std::string utf8_name(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string name(static_cast<std::size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, name.data(), size, nullptr, nullptr);
  return name;
}

// The name as the directory spells it ("FILES.BBS" for "files.bbs"); the
// name as asked for when there is no such entry.
std::string name_as_found(const std::wstring& wide, std::string_view asked) {
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW(wide.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return std::string(asked);
  FindClose(search);
  std::string found = utf8_name(entry.cFileName);
  return found.empty() ? std::string(asked) : found;
}

FileHandle handle_of(HANDLE native) {
  return FileHandle::of(reinterpret_cast<std::intptr_t>(native));
}

HANDLE native(FileHandle handle) {
  return handle.is_open() ? reinterpret_cast<HANDLE>(handle.native()) : INVALID_HANDLE_VALUE;
}

bool is_link(HANDLE name) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(name, FileAttributeTagInfo, &info, sizeof info)) return false;
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (info.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
          info.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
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

OpenResult NativeFileSystem::open_existing(std::string_view name, AccessMode mode) {
  const std::wstring wide = wide_name(name);
  std::string found = name_as_found(wide, name);
  // The name itself first, not what it may point to, and held until the
  // file is open, so the link that is checked is the one followed.
  const OwnedHandle as_named =
      open_handle(wide, FILE_READ_ATTRIBUTES | READ_CONTROL, kShareForTheNameCheck, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT);
  if (!as_named) return {last_failure(), {}, std::move(found)};
  if (is_link(as_named.get()) && !link_may_be_followed(as_named.get())) {
    return {FsFailure::kAccessDenied, {}, std::move(found)};
  }
  const bool reading = mode == AccessMode::kReadOnly;
  OwnedHandle file = open_handle(wide, reading ? GENERIC_READ : GENERIC_WRITE,
                                 reading ? kShareForInputs : kShareForThePage, OPEN_EXISTING);
  if (!file) return {last_failure(), {}, std::move(found)};
  return {FsFailure::kNone, handle_of(file.release()), std::move(found)};
}

OpenResult NativeFileSystem::create_file(std::string_view name) {
  // Two runs may both have found no page: the first one's open makes it,
  // and its sharing refuses the second one's open (error 70), as for a
  // page that was there. A page made meanwhile and no longer held is
  // opened and emptied.
  OwnedHandle file = open_handle(wide_name(name), GENERIC_WRITE, kShareForThePage, OPEN_ALWAYS);
  if (!file) return {last_failure(), {}, std::string(name)};
  OpenResult created{FsFailure::kNone, handle_of(file.release()), std::string(name)};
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
