#pragma once

#include <cstdint>

namespace varnock {

// The numbers a run can stop with; they are what the report line shows.
enum class ErrorNumber : std::int16_t {
  kInvalidArgument = 5,
  kOutOfMemory = 7,
  kTextStoreFull = 14,
  kTextTooLong = 15,
  kPrinterOutOfPaper = 27,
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

// A failure that ends the run. It is thrown where the failure arises and
// caught only by the program's entry point, which reports it together with
// the location of the run's operation in progress (see ErrorSite).
struct RunTimeError {
  std::int16_t error_number;
};

[[noreturn]] inline void raise(ErrorNumber number) {
  throw RunTimeError{static_cast<std::int16_t>(number)};
}

}  // namespace varnock
