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
// reading only; `create` makes it when it is missing. The HANDLE, or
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
void* open_for_data(void* held, HeldAs as, std::uint32_t share, bool served_by_its_driver);

// What a file's reparse point (FileAttributeTagInfo) makes of it: nothing
// (no reparse point), a link the walk follows (a symbolic link, a
// junction), a file whose data its driver serves (a cloud, deduplicated
// or offline file: a file like any other), a file that is no file with
// data (a socket, a FIFO or a device of WSL), or a link Windows can't
// follow (WSL's).
enum class ReparseKind { kNone, kLink, kServedByItsDriver, kSpecialFile, kForeignLink };
ReparseKind kind_of_reparse_point(std::uint32_t attributes, std::uint32_t tag);

// How a followed link that leads to `target` is refused, kNone when it is
// not: a link on a network share never (Windows itself follows no remote
// link to a local or remote path); a pipe, a mailslot or a device 68; a
// share 70, since opening it would hand the run's credentials to that
// host; a target of no form 76.
FsFailure refusal_of_link(LinkTargetKind target, bool link_on_share);

// One entry of a folder's access list that allows something.
struct AccessEntry {
  std::wstring sid;  // as text, "S-1-5-..."
  std::uint32_t rights = 0;
  bool inherit_only = false;  // for what is made in the folder, not for it
};

// Whether an account other than the folder's `owner` may make, remove or
// rename names in it, by its access list (none: no list, everybody may).
// The system's own accounts (SYSTEM, the Administrators, TrustedInstaller)
// may do anything anyway and don't count.
bool others_may_write(std::wstring_view owner,
                      const std::optional<std::vector<AccessEntry>>& entries);

// What the rules for owners weigh of the folder that holds a name.
struct FolderFacts {
  std::wstring owner;  // empty where the file system keeps no owners
  bool others_may_write = false;
};

// What they weigh of the file a name leads to.
struct NameFacts {
  std::wstring owner;  // empty where the file system keeps none
  bool owner_is_running_user = false;
  unsigned links = 1;  // hard links
  FolderFacts folder;  // the folder the last name was found in
  // The owners of the links followed on the way that are not the running
  // user's.
  std::vector<std::wstring> foreign_link_owners;
};

// Whether the file may be used. Windows has no sticky bit: a folder
// others may write is an upload folder, where anybody can put a file
// under one of the three names, so there a file is used only when it
// belongs to the running user or to the folder's owner. A file with more
// than one hard link only when it belongs to the folder's owner and no one
// else may write the folder (a hard link shows no one who made it). A
// file reached through someone else's link only when it belongs to the
// owner of each such link.
bool may_be_used(const NameFacts& facts);

}  // namespace varnock
