#include "errors/run_time_error.h"

namespace varnock {

// One case for each number and no default, so a number added without
// words is a compiler warning.
std::string_view error_meaning(ErrorNumber number) {
  switch (number) {
    case ErrorNumber::kInvalidArgument:
      return "invalid argument";
    case ErrorNumber::kOutOfMemory:
      return "out of memory";
    case ErrorNumber::kTextTooLong:
      return "text too long";
    case ErrorNumber::kOutOfPaper:
      return "printer out of paper";
    case ErrorNumber::kBadFileHandle:
      return "bad file handle or argument";
    case ErrorNumber::kBadFileNumber:
      return "bad file number";
    case ErrorNumber::kFileNotFound:
      return "file not found";
    case ErrorNumber::kBadFileMode:
      return "bad file mode";
    case ErrorNumber::kFileAlreadyOpen:
      return "file already open";
    case ErrorNumber::kDeviceFault:
      return "device fault";
    case ErrorNumber::kDiskFull:
      return "disk full";
    case ErrorNumber::kInputPastEnd:
      return "input past end";
    case ErrorNumber::kBadFileName:
      return "bad file name";
    case ErrorNumber::kTooManyFiles:
      return "too many files";
    case ErrorNumber::kDeviceUnavailable:
      return "device unavailable";
    case ErrorNumber::kAccessDenied:
      return "permission denied";
    case ErrorNumber::kDiskNotReady:
      return "disk not ready";
    case ErrorNumber::kDeviceIoError:
      return "device I/O error";
    case ErrorNumber::kRenameAcrossDisks:
      return "rename across disks";
    case ErrorNumber::kPathFileAccessError:
      return "path/file access error";
    case ErrorNumber::kPathNotFound:
      return "path not found";
    case ErrorNumber::kMemoryDamaged:
      return "memory damaged";
  }
  // Only a value cast from a number that is none of the above.
  return "run-time error";
}

// Out of line: each failing check in the code is then one call.
void throw_error(ErrorNumber number) { throw RunTimeError{number}; }

}  // namespace varnock
