/*
 * Turns a failure kind from the file system into the run's error number, and throws that number as
 * a RunTimeError that still carries the kind.
 */
#include "errors/os_failure.h"

namespace varnock {

ErrorNumber error_for_os_failure(FsFailure failure) {
  switch (failure) {
    case FsFailure::kNotFound:
      return ErrorNumber::kFileNotFound;
    case FsFailure::kPathNotFound:
      return ErrorNumber::kPathNotFound;
    case FsFailure::kTooManyOpenFiles:
      return ErrorNumber::kTooManyFiles;
    case FsFailure::kAccessDenied:
    case FsFailure::kLocked:
      return ErrorNumber::kAccessDenied;
    case FsFailure::kNotRegularFile:
    case FsFailure::kWouldWait:
      return ErrorNumber::kDeviceUnavailable;
    case FsFailure::kNoMemory:
      return ErrorNumber::kOutOfMemory;
    case FsFailure::kInvalidDrive:
      return ErrorNumber::kDeviceUnavailable;
    case FsFailure::kDriveNotReady:
      return ErrorNumber::kDiskNotReady;
    case FsFailure::kMediumError:
      return ErrorNumber::kDeviceIoError;
    case FsFailure::kOutOfPaper:
      return ErrorNumber::kOutOfPaper;
    case FsFailure::kGeneralFailure:
      return ErrorNumber::kDeviceFault;
    case FsFailure::kNotSameDevice:
      return ErrorNumber::kRenameAcrossDisks;
    case FsFailure::kInvalidHandle:
      return ErrorNumber::kBadFileHandle;
    case FsFailure::kDiskFull:
      return ErrorNumber::kDiskFull;
    case FsFailure::kDamagedMemory:
      return ErrorNumber::kMemoryDamaged;
    // With no default, the compiler can warn about a new kind that has no case. These two, and a
    // value cast from outside the enum, leave the switch and get 75.
    case FsFailure::kNone:
    case FsFailure::kOther:
      break;
  }
  return ErrorNumber::kPathFileAccessError;
}

void throw_os_failure(FsFailure failure) {
  // The mapping is many to one: kAccessDenied and kLocked both give 70. The kind goes along as the
  // cause, which would otherwise stay kNone.
  throw RunTimeError{error_for_os_failure(failure), failure};
}

}  // namespace varnock
