#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_system.h"

namespace varnock {

// The kind of failure a Win32 error code (GetLastError) stands for.
FsFailure failure_for_win32_error(std::uint32_t error);

// The kind of failure of a write that failed with `error` on a file that
// ended at `file_end` with `left` bytes still to go.
FsFailure failure_of_write(std::uint32_t error, std::uint64_t file_end, std::size_t left);

// What a name on the way to a file is held as.
enum class HeldAs { kFolder, kFileToRead, kFileToWrite };

// Opens `path` without following a link, as the open of a file holds each
// name on its way from its check until the file is open: a folder (or a
// link or junction in its place), or the file itself until it is known to
// be no link. The handle asks for data access, so it takes part in
// sharing, and shares no deleting: while it is open nobody can remove,
// rename or replace the name. A file to write (the page) shares reading
// only; `create` makes it when it is missing. The HANDLE, or
// INVALID_HANDLE_VALUE with the reason in GetLastError.
void* open_held(const std::wstring& path, HeldAs as, bool create);

}  // namespace varnock
