/*
 * Runs a table of failure kinds through error_for_os_failure and compares each result, as a plain
 * number, with a literal.
 */
#include "errors/os_failure.h"

#include <gtest/gtest.h>

namespace varnock {
namespace {

TEST(ErrorForOsFailureTest, GivesEveryFailureKindItsNumber) {
  struct Case {
    FsFailure failure;
    // An int, not an ErrorNumber, so a changed enumerator value fails the test just as a changed
    // mapping does.
    int error;
  };
  const Case cases[] = {
      {FsFailure::kNotFound, 53},         {FsFailure::kPathNotFound, 76},
      {FsFailure::kTooManyOpenFiles, 67}, {FsFailure::kAccessDenied, 70},
      {FsFailure::kNoMemory, 7},          {FsFailure::kInvalidDrive, 68},
      {FsFailure::kDriveNotReady, 71},    {FsFailure::kMediumError, 72},
      {FsFailure::kGeneralFailure, 57},   {FsFailure::kNotSameDevice, 74},
      {FsFailure::kInvalidHandle, 51},    {FsFailure::kDiskFull, 61},
      {FsFailure::kDamagedMemory, 241},   {FsFailure::kOther, 75},
      {FsFailure::kLocked, 70},           {FsFailure::kNotRegularFile, 68},
      {FsFailure::kOutOfPaper, 27},       {FsFailure::kWouldWait, 68},
  };
  for (const Case c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch; the trace names the kind, since rows can
    // share a number such as 68.
    SCOPED_TRACE(static_cast<int>(c.failure));
    EXPECT_EQ(number_of(error_for_os_failure(c.failure)), c.error);
  }
}

}  // namespace
}  // namespace varnock
