#pragma once

#include <cstdint>
#include <string_view>

#include "platform/fs_failure.h"

namespace varnock {

// The numbers a run can stop with; they are what the report line shows and
// the exit status the run ends with.
enum class ErrorNumber : std::int16_t {
  kInvalidArgument = 5,
  kOutOfMemory = 7,
  kTextTooLong = 15,
  kOutOfPaper = 27,
  kBadFileHandle = 51,
  kBadFileNumber = 52,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kFileAlreadyOpen = 55,
  kDeviceFault = 57,
  kDiskFull = 61,
  kInputPastEnd = 62,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kAccessDenied = 70,
  kDiskNotReady = 71,
  kDeviceIoError = 72,
  kRenameAcrossDisks = 74,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
  kMemoryDamaged = 241,
};

// The error number as a number.
[[nodiscard]] constexpr int number_of(ErrorNumber number) { return static_cast<int>(number); }

// The meaning of an error number in plain words, those of the README's
// table: "file not found" for 53.
[[nodiscard]] std::string_view error_meaning(ErrorNumber number);

// A failure that ends the run. It is thrown where the failure arises, deep
// inside an operation that does not know which of the run's calls it serves;
// the program's entry point is the only place that catches one, and it
// knows the run's operation in progress.
struct RunTimeError {
  ErrorNumber number;
  // What the file system said, when it reported the failure: a number
  // stands for several kinds (70 for a page another run holds as for one
  // that may not be written), and an explanation tells them apart.
  FsFailure cause = FsFailure::kNone;
};

// Throws RunTimeError{number}.
[[noreturn]] void throw_error(ErrorNumber number);

}  // namespace varnock
