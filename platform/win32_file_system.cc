#include <windows.h>

#include "platform/native_file_system.h"
// After windows.h, which they need.
#include <aclapi.h>
#include <ntdef.h>
#include <sddl.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/owner_rules.h"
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
    // a page another process has mapped into its memory (a web server may
    // keep a view after it closed its handle): it can't be cut while the
    // view is there, so it is held as another run would hold it, and the
    // page keeps every byte
    {ERROR_USER_MAPPED_FILE, FsFailure::kLocked},
    // not enough memory; also no system resources and the commit limit
    // reached (ENOMEM)
    {ERROR_NOT_ENOUGH_MEMORY, FsFailure::kNoMemory},
    {ERROR_OUTOFMEMORY, FsFailure::kNoMemory},
    {ERROR_NO_SYSTEM_RESOURCES, FsFailure::kNoMemory},
    {ERROR_COMMITMENT_LIMIT, FsFailure::kNoMemory},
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
    // failed disk operation, a damaged file or disk, and a network error
    // or a share gone in the middle of a write or close (EIO of SMB)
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
    {ERROR_UNEXP_NET_ERR, FsFailure::kMediumError},
    {ERROR_NETNAME_DELETED, FsFailure::kMediumError},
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

// Every open of the walk tells a server at the other end (a named pipe,
// which a link might lead to) that it may only identify the run, never act
// as its account.
SECURITY_QUALITY_OF_SERVICE identification_only() {
  SECURITY_QUALITY_OF_SERVICE quality{};
  quality.Length = sizeof quality;
  quality.ImpersonationLevel = SecurityIdentification;
  quality.ContextTrackingMode = SECURITY_STATIC_TRACKING;
  quality.EffectiveOnly = TRUE;
  return quality;
}

// How an open of the walk goes: the system's access, sharing and options.
struct NtOpen {
  ACCESS_MASK access;
  ULONG share;
  ULONG disposition;  // FILE_OPEN or FILE_OPEN_IF
  ULONG options;
};

// Opens `name` (a path of the system's own form when `folder` is none,
// otherwise one name in `folder`) exactly as written: no Win32 clean-up
// drops a trailing dot or blank, and a name such as NUL in a folder is a
// file of that folder, never the device. The handle, or none with the
// reason in GetLastError.
OwnedHandle open_nt(HANDLE folder, std::wstring_view name, const NtOpen& how) {
  if (name.size() * sizeof(wchar_t) > 0xFFFEU) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  UNICODE_STRING object_name{};
  object_name.Buffer = const_cast<wchar_t*>(name.data());
  object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  SECURITY_QUALITY_OF_SERVICE quality = identification_only();
  OBJECT_ATTRIBUTES object{};
  object.Length = sizeof object;
  object.RootDirectory = folder;
  object.ObjectName = &object_name;
  object.Attributes = OBJ_CASE_INSENSITIVE;
  object.SecurityQualityOfService = &quality;
  IO_STATUS_BLOCK status{};
  HANDLE handle = nullptr;
  const NTSTATUS result = NtCreateFile(&handle, how.access | SYNCHRONIZE, &object, &status, nullptr,
                                       FILE_ATTRIBUTE_NORMAL, how.share, how.disposition,
                                       how.options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (result < 0) {
    SetLastError(RtlNtStatusToDosError(result));
    return nullptr;
  }
  return OwnedHandle(handle);
}

// The handle Windows keeps on the process's current directory, the
// board's folder, which it opened when the directory was set; none when
// it keeps none. It stands in the process parameters of the process
// environment block, after four ULONGs and seven pointer-sized fields
// (the console, its flags, the three standard handles, the directory's
// path as a counted string), on 32-bit and 64-bit Windows alike.
HANDLE current_directory_handle() {
  PROCESS_BASIC_INFORMATION process{};
  if (NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &process,
                                sizeof process, nullptr) < 0) {
    return nullptr;
  }
  const PEB* block = process.PebBaseAddress;
  if (block == nullptr || block->ProcessParameters == nullptr) return nullptr;
  constexpr std::size_t kHandleField = 7;
  return static_cast<HANDLE>(block->ProcessParameters->Reserved2[kHandleField]);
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

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL;

// The board's folder, opened through the handle Windows holds on the
// current directory, so that it is the very folder the run was started
// in, never found by its name again; by its name in the system's form
// where Windows keeps no handle.
OwnedHandle open_board_folder(const Route& board) {
  const NtOpen how{kFolderAccess, kShareWhileHeld, FILE_OPEN, FILE_DIRECTORY_FILE};
  if (HANDLE current = current_directory_handle(); current != nullptr) {
    if (OwnedHandle folder = open_nt(current, L"", how)) return folder;
  }
  return open_nt(nullptr, nt_path(board), how);
}

// Of the entries of `folder` (an open folder), `name` as spelled when it
// is among them, otherwise the first in byte order that equals `name`
// ignoring ASCII case; none when there is no such entry or the folder
// can't be listed. Listed through the handle, so it is the folder the
// names are then opened in.
std::optional<std::string> entry_matching(HANDLE folder, std::string_view name) {
  std::vector<unsigned char> buffer(64 * 1024);
  std::optional<std::string> first;
  FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
  while (GetFileInformationByHandleEx(folder, kind, buffer.data(),
                                      static_cast<DWORD>(buffer.size()))) {
    kind = FileFullDirectoryInfo;
    std::size_t at = 0;
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(buffer.data() + at);
      const std::wstring wide(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      std::string entry_name = utf8_name(wide.c_str());
      if (entry_name == name) return entry_name;
      if (equal_ignoring_ascii_case(entry_name, name) && (!first || entry_name < *first)) {
        first = std::move(entry_name);
      }
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
  return first;
}

// The name the board's folder has for `name` by the rule of DOS names,
// whatever the file system's own rule for letter case (so a folder marked
// case-sensitive with a lone FILES.BBS works too): `name` as spelled when
// there is such an entry, otherwise the first entry in byte order that
// matches it ignoring ASCII case; `name` itself when there is none or the
// folder can't be listed.
std::string entry_for(HANDLE folder, std::string_view name) {
  std::optional<std::string> found = entry_matching(folder, name);
  return found ? *found : std::string(name);
}

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// What the security descriptor of a file or folder says: its owner and
// who may change it. Empty where the file system keeps none (FAT).
struct Security {
  std::unique_ptr<void, LocalFreer> descriptor;
  PSID owner = nullptr;
  PACL access = nullptr;  // none with a descriptor: everybody may do anything
};

Security security_of(HANDLE handle) {
  Security security;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &security.owner,
                      nullptr, &security.access, nullptr, &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  security.descriptor.reset(descriptor);
  return security;
}

std::wstring text_of(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring result(text);
  LocalFree(text);
  return result;
}

// Whether `sid` is the user running the program, or the owner the system
// gives that user's new files (the Administrators group, when elevated).
bool is_running_user(PSID sid) {
  HANDLE token = nullptr;
  if (sid == nullptr || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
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

// The entries of a folder's access list that allow something, as the
// rules weigh them; none for a descriptor without a list (everybody may
// do anything). Entries that deny are left out: they only take rights
// away, so without them the rules err towards refusing. So are the
// conditions of a conditional entry, and the object types of an object
// entry: each counts as if it allowed its rights always; an object entry,
// whose account is kept at a place of its own, counts as some account of
// nobody's knowing.
std::optional<std::vector<AccessEntry>> access_entries(const Security& security) {
  if (security.access == nullptr) return std::nullopt;
  std::vector<AccessEntry> entries;
  for (DWORD i = 0; i < security.access->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(security.access, i, &ace)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    const bool inherit_only = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        // A conditional entry is laid out as a plain one, its condition after the account.
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        entries.push_back({text_of(sid), allowed->Mask, inherit_only});
        break;
      }
      case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
      case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
        entries.push_back(
            {{}, static_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(ace)->Mask, inherit_only});
        break;
      default:
        break;
    }
  }
  return entries;
}

// The name the machine itself knows `sid` by ("BOARD\sysop"), or none.
// Only the machine's own accounts are looked up (LookupAccountSidLocalW,
// which mingw-w64's import library lacks, so it is found at run time):
// asking a domain's controller could hold the run up.
std::optional<std::wstring> local_name_of(PSID sid) {
  using LookupLocal = BOOL(WINAPI*)(PSID, LPWSTR, LPDWORD, LPWSTR, LPDWORD, PSID_NAME_USE);
  const HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
  const auto lookup = advapi == nullptr ? nullptr
                                        : reinterpret_cast<LookupLocal>(reinterpret_cast<void*>(
                                              GetProcAddress(advapi, "LookupAccountSidLocalW")));
  wchar_t name[256] = {};
  wchar_t domain[256] = {};
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use{};
  if (lookup == nullptr || !lookup(sid, name, &name_size, domain, &domain_size, &use)) {
    return std::nullopt;
  }
  return domain[0] != L'\0' ? std::wstring(domain) + L"\\" + name : std::wstring(name);
}

// "user BOARD\sysop": an account as a refusal names it; by its SID where
// the machine knows no name for it.
std::string words_for(PSID sid) {
  if (sid == nullptr) return "no known account";
  const std::optional<std::wstring> name = local_name_of(sid);
  return "user " + utf8_name((name ? *name : text_of(sid)).c_str());
}

owner_rules::Account account_of(PSID sid) {
  return {utf8_name(text_of(sid).c_str()), words_for(sid)};
}

// What the rules for owners weigh of the folder open as `folder`; no
// owner where the file system keeps none. Windows has no sticky bit: a
// folder others may write takes uploads.
owner_rules::FolderFacts folder_facts(HANDLE folder) {
  const Security security = security_of(folder);
  if (security.descriptor == nullptr) return {account_of(nullptr), false, false};
  const bool others = others_may_write(text_of(security.owner), access_entries(security));
  return {account_of(security.owner), others, others};
}

DWORD link_count(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileInformationByHandle(file, &info) ? info.nNumberOfLinks : 1;
}

// What they weigh of the link or file open as `entry`.
owner_rules::EntryFacts entry_facts(HANDLE entry, bool is_link) {
  const Security security = security_of(entry);
  return {account_of(security.owner), is_running_user(security.owner), is_link,
          static_cast<unsigned>(link_count(entry))};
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

// Which file a handle is open on: the volume and the file ID, whole where
// the system has 128-bit IDs (ReFS's do not fit the older call's 64 bits),
// by the older call on Windows 7. Nothing when neither call answers.
std::optional<FileIdentity> file_identity(HANDLE file) {
  FILE_ID_INFO id{};
  if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
    std::uint64_t halves[2] = {};
    static_assert(sizeof halves == sizeof id.FileId);
    std::memcpy(halves, &id.FileId, sizeof halves);
    return FileIdentity{id.VolumeSerialNumber, halves[0], halves[1]};
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) return std::nullopt;
  const std::uint64_t index =
      (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  return FileIdentity{information.dwVolumeSerialNumber, index, 0};
}

// Whether two open handles are of one file.
bool same_file(HANDLE a, HANDLE b) {
  const std::optional<FileIdentity> first = file_identity(a);
  const std::optional<FileIdentity> second = file_identity(b);
  return first && second && *first == *second;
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
      return kFolderAccess;
    case HeldAs::kFileToRead:
      return GENERIC_READ | FILE_READ_ATTRIBUTES | READ_CONTROL;
    case HeldAs::kFileToWrite:
      return GENERIC_WRITE | FILE_READ_ATTRIBUTES | READ_CONTROL;
  }
  return 0;
}

// The sharing of a held name: the page shares less than that anyway.
DWORD share_while_held(HeldAs as) {
  return as == HeldAs::kFileToWrite ? kShareForThePage : kShareWhileHeld;
}

// Every step of an open gives a handle or why there is none; a file
// refused for whose it is, or for where it is, says so in `refusal`.
struct Opened {
  FsFailure failure = FsFailure::kNone;
  OwnedHandle file;
  std::string refusal;
};

Opened failed(FsFailure failure) { return {failure, nullptr, {}}; }
Opened refused(std::string why) { return {FsFailure::kAccessDenied, nullptr, std::move(why)}; }
Opened refused(StepRefusal refusal) { return {refusal.failure, nullptr, std::move(refusal.words)}; }
bool is_failure(const Opened& opened) { return opened.failure != FsFailure::kNone; }

// Whether `token` is SYSTEM's.
bool is_local_system(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  std::string buffer(size, '\0');
  return GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
         IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                        WinLocalSystemSid) != 0;
}

// Whether the run may give its files to other accounts: elevated, or
// SYSTEM (which a nightly task may run as), whatever its token says of
// elevation.
bool run_is_elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const OwnedHandle owned_token(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
      elevation.TokenIsElevated != 0) {
    return true;
  }
  return is_local_system(token);
}

// Enables one privilege of the process's token while it lives, and puts
// it back as it was: the run holds no more rights than it needs for
// longer than the one call that needs it.
class PrivilegeForOneCall {
 public:
  explicit PrivilegeForOneCall(const wchar_t* name) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
      return;
    }
    token_.reset(token);
    TOKEN_PRIVILEGES wanted{};
    wanted.PrivilegeCount = 1;
    wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    DWORD size = sizeof previous_;
    enabled_ = LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid) &&
               AdjustTokenPrivileges(token, FALSE, &wanted, sizeof previous_, &previous_, &size) &&
               GetLastError() == ERROR_SUCCESS;
  }
  PrivilegeForOneCall(const PrivilegeForOneCall&) = delete;
  PrivilegeForOneCall& operator=(const PrivilegeForOneCall&) = delete;
  ~PrivilegeForOneCall() {
    if (enabled_) AdjustTokenPrivileges(token_.get(), FALSE, &previous_, 0, nullptr, nullptr);
  }
  bool enabled() const { return enabled_; }

 private:
  OwnedHandle token_;
  TOKEN_PRIVILEGES previous_{};
  bool enabled_ = false;
};

// Makes `owner` the owner of the file open as `file`. Naming an account
// other than the run's own takes the restore privilege, which an elevated
// or SYSTEM token holds disabled; the access list stays as it is.
bool set_owner(HANDLE file, PSID owner) {
  const PrivilegeForOneCall restore(L"SeRestorePrivilege");
  if (!restore.enabled()) return false;
  const OwnedHandle for_owner =
      open_nt(file, L"",
              {WRITE_OWNER, kShareForInputs, FILE_OPEN,
               FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT});
  return for_owner && SetSecurityInfo(for_owner.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                      owner, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Gives a page an elevated run made in another account's folder to that
// account, so that the account's own runs can go on writing it; why it
// could not, or nothing.
std::string give_to_folder_owner(HANDLE file, HANDLE folder) {
  const Security security = security_of(folder);
  if (!gives_page_to_folder_owner(run_is_elevated(), security.owner != nullptr,
                                  is_running_user(security.owner))) {
    return {};
  }
  if (set_owner(file, security.owner)) return {};
  return "a page made here can't be given to " + words_for(security.owner) + ", the folder's owner";
}

// How many steps one open takes at most: links followed, and creates that
// found the name taken meanwhile. The system's own limit for the reparse
// points of one path is 63.
constexpr int kMostSteps = 63;

// Where a walk stands: the route of the folder it is in, the handles of
// the folders it has opened on the way, one for each length of the route
// (none where it came by no folder of its own, as at a drive's root or
// above the board's folder), the names still to go, the next one first,
// and what the rules for owners and shares weigh of the links met so far.
struct Walk {
  Route route;
  std::vector<HANDLE> folders;  // folders[k]: the route's first k names
  std::vector<OwnedHandle> held;
  std::deque<std::wstring> parts;
  Request request{};
  int steps = 0;
  bool through_link = false;
  // The owner of the first link followed that is not the running user's:
  // the file the walk reaches must be one of theirs, and none is made.
  owner_rules::ForeignLinkOwner link_owner;

  // The folder the walk stands in, opened by its name in the system's
  // form where the walk holds none.
  HANDLE folder() {
    if (folders.back() == nullptr) {
      OwnedHandle opened =
          open_nt(nullptr, nt_path(route),
                  {kFolderAccess, kShareWhileHeld, FILE_OPEN, FILE_DIRECTORY_FILE});
      if (!opened) return nullptr;
      folders.back() = opened.get();
      held.push_back(std::move(opened));
    }
    return folders.back();
  }
};

// Makes the folder open as `folder`, the name `part`, the place the walk
// goes on from.
void move_to(Walk& walk, const std::wstring& part, OwnedHandle folder) {
  walk.route.step(part);
  walk.folders.push_back(folder.get());
  walk.held.push_back(std::move(folder));
}

// "." stays and ".." goes up, by the path's text as Windows takes them;
// false for any other name.
bool took_dot_step(const std::wstring& part, Walk& walk) {
  if (part == L"..") {
    walk.route.step(L"..");
    if (walk.folders.size() > 1) walk.folders.pop_back();
  }
  return part == L"." || part == L"..";
}

// Whether the folder open as `folder`, reached by `route`, is on a network
// share: by the route's text first, then by what its volume says (a
// mapped drive letter is a share).
bool is_on_share(HANDLE folder, const Route& route) {
  return is_on_share(route) || is_on_remote_volume(folder);
}

// `part` of the walk's folder, held as `as` without following a link.
Opened entry_in(HANDLE folder, const std::wstring& part, HeldAs as) {
  OwnedHandle held = owned(open_held_in(folder, part, as, false));
  if (!held) return failed(last_failure());
  return {FsFailure::kNone, std::move(held), {}};
}

// Makes `part` a new empty page in the walk's folder; none when the name
// was taken meanwhile, so that the walk looks at it again. Never through a
// link not the running user's (it would make a file anywhere).
std::optional<Opened> create_in(HANDLE folder, const std::wstring& part, const Walk& walk) {
  if (std::string why = owner_rules::creation_refusal(walk.link_owner); !why.empty()) {
    return refused(std::move(why));
  }
  OwnedHandle made = owned(open_held_in(folder, part, walk.request.as, true));
  if (!made && (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)) {
    return std::nullopt;
  }
  if (!made) return failed(last_failure());
  if (std::string why = give_to_folder_owner(made.get(), folder); !why.empty()) {
    return refused(std::move(why));
  }
  return Opened{FsFailure::kNone, std::move(made), {}};
}

// Sets the walk on from the link named `part` to its `target`: from the
// link's own folder, the root of its drive or the target's own root.
FsFailure walk_on_to(const LinkTarget& target, const std::wstring& part, Walk& walk) {
  walk.route.step(part);
  const bool from_folder = target.relative && (target.path.empty() ||
                                               (target.path[0] != L'\\' && target.path[0] != L'/'));
  if (!route_to_target(walk.route, walk.parts, target.path, target.relative)) {
    return FsFailure::kPathNotFound;
  }
  if (!from_folder) walk.folders.assign(walk.route.parts.size() + 1, nullptr);
  return FsFailure::kNone;
}

// Goes on from the link open as `link`, the name `part` of the folder open
// as `folder`, to its target, when the rules for shares and for owners let
// it: decided on the target's text before anything there is opened. The
// link stays held until the file is open.
Opened follow_link(OwnedHandle link, const std::wstring& part, HANDLE folder, Walk& walk) {
  const std::optional<LinkTarget> target = target_of(link.get());
  if (!target) return failed(FsFailure::kPathNotFound);
  StepRefusal refusal = refusal_of_link(kind_of_link_target(target->path, target->relative),
                                        is_on_share(folder, walk.route));
  if (refusal.failure != FsFailure::kNone) return refused(std::move(refusal));
  const owner_rules::EntryFacts facts = entry_facts(link.get(), true);
  if (std::string why = owner_rules::link_refusal(facts, folder_facts(folder), walk.link_owner);
      !why.empty()) {
    return refused(std::move(why));
  }
  if (++walk.steps > kMostSteps) return failed(FsFailure::kPathNotFound);
  if (!facts.owner_is_running_user && !walk.link_owner) walk.link_owner = facts.owner;
  walk.through_link = true;
  walk.held.push_back(std::move(link));
  return failed(walk_on_to(*target, part, walk));
}

// The file that ends a walk, open as `held` with the request's access,
// checked and made ready for the run: a disk file (not a device, a pipe or
// a console) that the rules for owners allow, shared as the request says
// and opened for its data through the handle that was checked.
Opened open_for_data(OwnedHandle held, const Attributes& attributes, HANDLE folder,
                     const Walk& walk) {
  const ReparseKind kind = kind_of_reparse_point(attributes.attributes, attributes.reparse_tag);
  if (kind == ReparseKind::kSpecialFile || GetFileType(held.get()) != FILE_TYPE_DISK) {
    return failed(FsFailure::kNotRegularFile);
  }
  if (kind == ReparseKind::kForeignLink) return failed(FsFailure::kPathNotFound);
  if (std::string why = owner_rules::file_refusal(entry_facts(held.get(), false),
                                                  folder_facts(folder), walk.link_owner);
      !why.empty()) {
    return refused(std::move(why));
  }
  OwnedHandle data = owned(data_handle_for(held.release(), walk.request.as, walk.request.share,
                                           kind == ReparseKind::kServedByItsDriver));
  if (!data) return failed(last_failure());
  if (GetFileType(data.get()) != FILE_TYPE_DISK) return failed(FsFailure::kNotRegularFile);
  return {FsFailure::kNone, std::move(data), {}};
}

// The name `part` of the walk's folder, held; made when it is the last
// and missing and the request makes files. None when the name was taken
// meanwhile and is to be looked at again.
std::optional<Opened> entry_or_new_page(HANDLE folder, const std::wstring& part, bool last,
                                        Walk& walk) {
  Opened entry = entry_in(folder, part, last ? walk.request.as : HeldAs::kFolder);
  if (entry.failure != FsFailure::kNotFound) return entry;
  // A folder on the way that is not there leaves no path.
  if (!last) return failed(FsFailure::kPathNotFound);
  if (!walk.request.create) return entry;
  std::optional<Opened> created = create_in(folder, part, walk);
  if (created) return created;
  // Taken meanwhile: looked at again, a step of its own.
  if (++walk.steps > kMostSteps) return failed(FsFailure::kPathNotFound);
  walk.parts.push_front(part);
  return std::nullopt;
}

// One name of the walk: a link is followed, a folder is gone into, the
// last name opened (or made). None while the walk goes on.
std::optional<Opened> take_step(const std::wstring& part, bool last, Walk& walk) {
  HANDLE folder = walk.folder();
  if (folder == nullptr) return failed(FsFailure::kPathNotFound);
  // Only a walk that a link has led here asks the volume.
  const bool on_share = walk.through_link && is_on_share(folder, walk.route);
  if (StepRefusal refusal = refusal_of_folder(walk.through_link, on_share);
      refusal.failure != FsFailure::kNone) {
    return refused(std::move(refusal));
  }
  std::optional<Opened> entry = entry_or_new_page(folder, part, last, walk);
  if (!entry || is_failure(*entry)) return entry;
  const Attributes attributes = attributes_of(entry->file.get());
  if (kind_of_reparse_point(attributes.attributes, attributes.reparse_tag) == ReparseKind::kLink) {
    Opened followed = follow_link(std::move(entry->file), part, folder, walk);
    if (is_failure(followed)) return followed;
    return std::nullopt;
  }
  if (last) return open_for_data(std::move(entry->file), attributes, folder, walk);
  if ((attributes.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return failed(FsFailure::kPathNotFound);
  }
  move_to(walk, part, std::move(entry->file));
  return std::nullopt;
}

// What a failure on the way behind a link not the running user's becomes:
// the one answer, whatever it was (a missing name, a share, a link
// refused), but for a shortage.
Opened behind_stranger_link(Opened opened, const Walk& walk) {
  if (!walk.link_owner || !is_failure(opened) || is_shortage(opened.failure)) return opened;
  return refused(owner_rules::stranger_link_refusal(*walk.link_owner));
}

// Opens `name` in the board's folder, one name of the path at a time, each
// opened in the folder before it through that folder's handle and without
// following a link. A symbolic link or a junction met on the way, among
// the three names or in a link's target, is followed only as far as the
// rules for owners and shares allow, each against the folder that holds
// it, and only to a local file. Every link and folder passed stays open,
// sharing no deleting, until the file is open: the check and the open see
// the same link, and a folder checked can't be swapped for another before
// the names in it are looked up.
Opened open_following_trusted_links(HANDLE board, const Route& board_route, std::string_view name,
                                    const Request& request) {
  Walk walk;
  walk.route = board_route;
  walk.folders.assign(board_route.parts.size(), nullptr);
  walk.folders.push_back(board);
  walk.request = request;
  for (std::wstring& part : parts_of(wide_name(name))) walk.parts.push_back(std::move(part));
  while (!walk.parts.empty()) {
    const std::wstring part = std::move(walk.parts.front());
    walk.parts.pop_front();
    if (took_dot_step(part, walk)) continue;
    if (std::optional<Opened> done = take_step(part, walk.parts.empty(), walk)) {
      return behind_stranger_link(std::move(*done), walk);
    }
  }
  // The name left no file to open ("." or "..": a folder).
  return behind_stranger_link(failed(FsFailure::kAccessDenied), walk);
}

// Opens `name` of the board's folder as `request` says; the name the
// folder has for it is found first when `find` is set.
OpenResult open_in_board(std::string_view name, const Request& request, bool find) {
  const std::optional<Route> here = current_directory();
  OwnedHandle board = here ? open_board_folder(*here) : nullptr;
  if (!board) return {last_failure(), {}, std::string(name), {}};
  std::string found = find ? entry_for(board.get(), name) : std::string(name);
  Opened opened = open_following_trusted_links(board.get(), *here, found, request);
  if (is_failure(opened)) {
    return {opened.failure, {}, std::move(found), std::move(opened.refusal)};
  }
  return {FsFailure::kNone, handle_of(opened.file.release()), std::move(found), {}};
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

ReparseKind kind_of_reparse_point(std::uint32_t attributes, std::uint32_t tag) {
  // The tags of WSL's special files and links, which mingw-w64's winnt.h
  // does not name.
  constexpr std::uint32_t kWslLink = 0xA000001DU;
  constexpr std::uint32_t kWslFifo = 0x80000024U;
  constexpr std::uint32_t kWslCharacterDevice = 0x80000025U;
  constexpr std::uint32_t kWslBlockDevice = 0x80000026U;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return ReparseKind::kNone;
  switch (tag) {
    case IO_REPARSE_TAG_SYMLINK:
    case IO_REPARSE_TAG_MOUNT_POINT:
      return ReparseKind::kLink;
    case IO_REPARSE_TAG_AF_UNIX:
    case kWslFifo:
    case kWslCharacterDevice:
    case kWslBlockDevice:
      return ReparseKind::kSpecialFile;
    case kWslLink:
      return ReparseKind::kForeignLink;
    default:
      return ReparseKind::kServedByItsDriver;
  }
}

bool others_may_write(std::wstring_view owner,
                      const std::optional<std::vector<AccessEntry>>& entries) {
  // Rights that make, remove or rename names in a folder, or give them.
  constexpr std::uint32_t kWriteRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                                         WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  // Accounts that may do anything anyway, and the owner's stand-ins:
  // SYSTEM, the Administrators, TrustedInstaller, OWNER RIGHTS and CREATOR
  // OWNER.
  constexpr std::wstring_view kAllPowerful[] = {
      L"S-1-5-18", L"S-1-5-32-544",
      L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", L"S-1-3-4", L"S-1-3-0"};
  if (!entries) return true;
  for (const AccessEntry& entry : *entries) {
    if (entry.inherit_only || (entry.rights & kWriteRights) == 0) continue;
    if (!entry.sid.empty() && entry.sid == owner) continue;
    if (std::find(std::begin(kAllPowerful), std::end(kAllPowerful), entry.sid) ==
        std::end(kAllPowerful)) {
      return true;
    }
  }
  return false;
}

StepRefusal refusal_of_link(LinkTargetKind target, bool link_on_share) {
  if (link_on_share) return {FsFailure::kAccessDenied, "a link on a network share is not followed"};
  switch (target) {
    case LinkTargetKind::kRelative:
    case LinkTargetKind::kLocal:
      return {};
    case LinkTargetKind::kShare:
      return {FsFailure::kAccessDenied, "a link leads to a network share"};
    case LinkTargetKind::kPipe:
    case LinkTargetKind::kMailslot:
    case LinkTargetKind::kDevice:
      return {FsFailure::kNotRegularFile, {}};
    case LinkTargetKind::kUnknown:
      break;
  }
  return {FsFailure::kPathNotFound, {}};
}

StepRefusal refusal_of_folder(bool through_link, bool on_share) {
  if (!through_link || !on_share) return {};
  return {FsFailure::kAccessDenied, "a link leads to a network share"};
}

bool is_remote_volume(std::uint32_t device_type, std::uint32_t characteristics) {
  // The device types of the network's file systems and redirectors, and
  // the mark any remote volume carries (FILE_REMOTE_DEVICE).
  constexpr std::uint32_t kRemoteDevice = 0x10;
  constexpr std::uint32_t kNetworkTypes[] = {FILE_DEVICE_NETWORK, FILE_DEVICE_NETWORK_FILE_SYSTEM,
                                             FILE_DEVICE_NETWORK_REDIRECTOR, FILE_DEVICE_DFS,
                                             FILE_DEVICE_DFS_FILE_SYSTEM};
  return (characteristics & kRemoteDevice) != 0 ||
         std::find(std::begin(kNetworkTypes), std::end(kNetworkTypes), device_type) !=
             std::end(kNetworkTypes);
}

bool is_on_remote_volume(void* handle) {
  // FILE_FS_DEVICE_INFORMATION: the volume's device type, then its
  // characteristics.
  struct {
    ULONG device_type;
    ULONG characteristics;
  } device{};
  IO_STATUS_BLOCK status{};
  // A volume that does not say is taken for a share: the rules then
  // follow no link there, which errs towards refusing.
  if (NtQueryVolumeInformationFile(handle, &status, &device, sizeof device,
                                   FileFsDeviceInformation) < 0) {
    return true;
  }
  return is_remote_volume(device.device_type, device.characteristics);
}

bool gives_page_to_folder_owner(bool run_is_elevated, bool folder_has_owner,
                                bool folder_owner_is_running_user) {
  return run_is_elevated && folder_has_owner && !folder_owner_is_running_user;
}

void* open_held_in(void* folder, std::wstring_view name, HeldAs as, bool create) {
  const ULONG kind = as == HeldAs::kFolder ? 0 : FILE_NON_DIRECTORY_FILE;
  OwnedHandle held =
      open_nt(folder, name,
              {access_for(as), share_while_held(as), create ? ULONG{FILE_CREATE} : ULONG{FILE_OPEN},
               FILE_OPEN_REPARSE_POINT | kind});
  return held ? held.release() : INVALID_HANDLE_VALUE;
}

void* data_handle_for(void* held, HeldAs as, std::uint32_t share, bool served_by_its_driver) {
  OwnedHandle checked(held);
  if (!served_by_its_driver && share_while_held(as) == share) return checked.release();
  const ACCESS_MASK access = access_for(as) & ~static_cast<ACCESS_MASK>(READ_CONTROL);
  if (!served_by_its_driver) {
    // The same file under the sharing of the run.
    OwnedHandle shared =
        open_nt(checked.get(), L"",
                {access, share, FILE_OPEN, FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE});
    return shared ? shared.release() : INVALID_HANDLE_VALUE;
  }
  // The checked handle takes part in sharing, and the page's shares no
  // writing, so it would refuse this very open: it first gives way to one
  // that keeps the file with no data access, and so takes no part.
  const OwnedHandle kept = open_nt(checked.get(), L"",
                                   {FILE_READ_ATTRIBUTES, kShareForInputs, FILE_OPEN,
                                    FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE});
  if (!kept) return INVALID_HANDLE_VALUE;
  checked.reset();
  OwnedHandle served =
      open_nt(kept.get(), L"", {access, share, FILE_OPEN, FILE_NON_DIRECTORY_FILE});
  if (!served) return INVALID_HANDLE_VALUE;
  if (!same_file(kept.get(), served.get())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return served.release();
}

OpenResult NativeFileSystem::open_existing(std::string_view name, AccessMode mode) {
  const bool reading = mode == AccessMode::kReadOnly;
  return open_in_board(name,
                       {reading ? HeldAs::kFileToRead : HeldAs::kFileToWrite,
                        reading ? kShareForInputs : kShareForThePage, false},
                       true);
}

OpenResult NativeFileSystem::create_file(std::string_view name) {
  // Two runs may both have found no page: the first one's open makes it,
  // the second one's finds the name taken, looks again and is refused by
  // the first one's sharing (error 70), as for a page that was there. A
  // page made meanwhile and no longer held is opened as it is: the
  // channels empty it once they know it is none of the inputs.
  return open_in_board(name, {HeldAs::kFileToWrite, kShareForThePage, true}, false);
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

IdentityResult NativeFileSystem::identity_of(FileHandle handle) {
  const std::optional<FileIdentity> identity = file_identity(native(handle));
  if (!identity) return {last_failure(), {}};
  return {FsFailure::kNone, *identity};
}

// Windows has no overlay whose files show identities other than those of
// the files that hold their data: the identities tell.
bool NativeFileSystem::hold_the_same_data(FileHandle, FileHandle) { return false; }

FsFailure NativeFileSystem::close_checked(FileHandle handle) {
  if (!handle.is_open()) return FsFailure::kNone;
  return CloseHandle(native(handle)) ? FsFailure::kNone : last_failure();
}

}  // namespace varnock
