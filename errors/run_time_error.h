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

// A failure that ends the run. It is thrown where the failure arises, deep
// inside an operation that does not know which of the run's calls it serves,
// so `location` is 0 there. The program's entry point is the only place that
// catches one: it fills in the location of the run's operation in progress
// (see ErrorSite) and reports it.
struct RunTimeError {
  std::int16_t error_number;
  std::int32_t location = 0;
};

[[noreturn]] void raise(ErrorNumber number);

}  // namespace varnock
