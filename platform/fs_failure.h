#pragma once

namespace varnock {

// Why a file-system operation failed, in the file system's own terms. The
// channel layer turns a kind into an error number; each system's file
// system is the one place that turns that system's error codes (errno,
// GetLastError) into kinds.
// clang-format 14 reads the attribute as the start of an initialiser and
// would lay the enumerators out as one.
// clang-format off
enum class [[nodiscard]] FsFailure {
  kNone,
  kNotFound,          // no such file
  kPathNotFound,      // a directory on the way is missing or not one
  kTooManyOpenFiles,  // no handle left
  kAccessDenied,      // read-only, no permission, in use, a directory
  kLocked,            // held by another run or process, which may let go
  kNotRegularFile,    // a FIFO, a socket, a device: no file with data of its own
  kWouldWait,         // a read or write that would wait for data that may never come
  kNoMemory,          // the system has no memory for the request
  kInvalidDrive,      // no such device
  kDriveNotReady,     // the device is not ready
  kMediumError,       // the data could not be read or written
  kOutOfPaper,        // a printer has no paper
  kGeneralFailure,    // the device failed for a reason it did not name
  kNotSameDevice,     // a rename across devices
  kInvalidHandle,     // a bad handle or argument; no reason named
  kDiskFull,          // no space left: also a write that took less
  kDamagedMemory,     // the system's memory bookkeeping is damaged
  kOther,             // anything else
};
// clang-format on

// Whether a failure is the system running short of handles or memory,
// which says nothing of the files.
inline bool is_shortage(FsFailure failure) {
  return failure == FsFailure::kTooManyOpenFiles || failure == FsFailure::kNoMemory;
}

}  // namespace varnock
