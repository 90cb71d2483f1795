#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/win32_path.h"

namespace varnock {

// The kind of failure a Win32 error code (GetLastError) stands for.
FsFailure failure_for_win32_error(std::uint32_t error);

// The kind of failure of a write that failed with `error` on a file that
// ended at `file_end` with `left` bytes still to go.
FsFailure failure_of_write(std::uint32_t error, std::uint64_t file_end, std::size_t left);

// What a name on the way to a file is held as.
enum class HeldAs { kFolder, kFileToRead, kFileToWrite };

// Opens `name`, one name in the open folder `folder`, without following a
// link, as the open of a file holds each name on its way from its check
// until the file is open: a folder (or a link or junction in its place),
// or the file itself until it is known to be no link. The name is taken
// as written (no Win32 clean-up: "board." stays "board.", NUL is a file
// of the folder), and the open tells a server at the other end that it
// may only identify the run. The handle asks for data access, so it takes
// part in sharing, and shares no deleting: while it is open nobody can
// remove, rename or replace the name. A file to write (the page) shares
// reading only; `create` makes it new, and fails (ERROR_FILE_EXISTS or
// ERROR_ALREADY_EXISTS) where the name is taken. The HANDLE, or
// INVALID_HANDLE_VALUE with the reason in GetLastError.
void* open_held_in(void* folder, std::wstring_view name, HeldAs as, bool create);

// The handle for the data of the file that `held` (from open_held_in, as
// a file) holds and that has been checked: `held` itself when its sharing
// is `share`, otherwise the same file opened again through `held`, never
// by its name. A file that its file system's driver serves
// (`served_by_its_driver`: a cloud or deduplicated file) is opened again
// the ordinary way, so that the driver serves its data, and must still be
// the same file. Takes `held` over; INVALID_HANDLE_VALUE with the reason
// in GetLastError.
void* data_handle_for(void* held, HeldAs as, std::uint32_t share, bool served_by_its_driver);

// What a file's reparse point (FileAttributeTagInfo) makes of it: nothing
// (no reparse point), a link the walk follows (a symbolic link, a
// junction), a file whose data its driver serves (a cloud, deduplicated
// or offline file: a file like any other), a file that is no file with
// data (a socket, a FIFO or a device of WSL), or a link Windows can't
// follow (WSL's).
enum class ReparseKind { kNone, kLink, kServedByItsDriver, kSpecialFile, kForeignLink };
ReparseKind kind_of_reparse_point(std::uint32_t attributes, std::uint32_t tag);

// Why a step of the walk is refused, with the words a report says after
// the name; no failure when it is not.
struct StepRefusal {
  FsFailure failure = FsFailure::kNone;
  std::string words;
};

// How a link that leads to `target` is refused: a link on a network share
// always (Windows itself follows no remote link, to a local or a remote
// path); a pipe, a mailslot or a device 68; a share 70, since opening it
// would hand the run's credentials to that host; a target of no form 76.
StepRefusal refusal_of_link(LinkTargetKind target, bool link_on_share);

// How a folder the walk stands in is refused: on a share, once a link has
// led there (a mapped drive letter in a link's target, which its text
// can't tell from a local drive).
StepRefusal refusal_of_folder(bool through_link, bool on_share);

// Whether a volume of `device_type` with `characteristics`, as
// FileFsDeviceInformation gives them, is reached over the network.
bool is_remote_volume(std::uint32_t device_type, std::uint32_t characteristics);

// Whether the file or folder open as `handle` is on such a volume; also
// when its volume does not say.
bool is_on_remote_volume(void* handle);

// Whether a page that the run has just made in a folder goes to the
// folder's owner: when the run is elevated (or SYSTEM), the folder has an
// owner, and the owner is not the running user (nor the owner the system
// gives the run's new files).
bool gives_page_to_folder_owner(bool run_is_elevated, bool folder_has_owner,
                                bool folder_owner_is_running_user);

// One entry of a folder's access list that allows something.
struct AccessEntry {
  std::wstring sid;  // as text, "S-1-5-..."; empty for an account not known
  std::uint32_t rights = 0;
  bool inherit_only = false;  // for what is made in the folder, not for it
};

// Whether an account other than the folder's `owner` may make, remove or
// rename names in it, by its access list (none: no list, everybody may).
// An entry of an account not known counts as another's.
// The system's own accounts (SYSTEM, the Administrators, TrustedInstaller)
// may do anything anyway and don't count.
bool others_may_write(std::wstring_view owner,
                      const std::optional<std::vector<AccessEntry>>& entries);

}  // namespace varnock
