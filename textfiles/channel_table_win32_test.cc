// The channels over the Win32 file system, in a fresh directory of their
// own: the Windows error table, how names are found and the page is opened,
// and how a page held by one run is shared with others.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "errors/run_time_error.h"
#include "platform/native_file_system.h"
#include "platform/win32_file_system.h"
#include "platform/win32_path.h"
#include "testing/error_of.h"
#include "testing/scoped_temp_dir.h"
#include "textfiles/channel_table.h"
#include "textfiles/line_reader.h"
#include "textfiles/line_writer.h"

namespace varnock {
namespace {

namespace fs = std::filesystem;

// Every row of the failure table: each Windows error code, the kind it
// stands for, and the number a run reports. The codes of DOS come first, a
// row of the table at a time; then those with a Linux twin, which report
// what the twin's errno does.
TEST(FailureForWin32ErrorTest, EveryCodeGivesItsKindAndNumber) {
  const struct {
    std::uint32_t error;
    FsFailure kind;
    int number;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, FsFailure::kNotFound, 53},
      {ERROR_NO_MORE_FILES, FsFailure::kNotFound, 53},
      {ERROR_PATH_NOT_FOUND, FsFailure::kPathNotFound, 76},
      {ERROR_TOO_MANY_OPEN_FILES, FsFailure::kTooManyOpenFiles, 67},
      {ERROR_ACCESS_DENIED, FsFailure::kAccessDenied, 70},
      {ERROR_SHARING_VIOLATION, FsFailure::kLocked, 70},
      {ERROR_LOCK_VIOLATION, FsFailure::kLocked, 70},
      {ERROR_WRITE_PROTECT, FsFailure::kAccessDenied, 70},
      {ERROR_NOT_ENOUGH_MEMORY, FsFailure::kNoMemory, 7},
      {ERROR_INVALID_DRIVE, FsFailure::kInvalidDrive, 68},
      {ERROR_BAD_UNIT, FsFailure::kInvalidDrive, 68},
      {ERROR_NOT_READY, FsFailure::kDriveNotReady, 71},
      {ERROR_CRC, FsFailure::kMediumError, 72},
      {ERROR_SEEK, FsFailure::kMediumError, 72},
      {ERROR_NOT_DOS_DISK, FsFailure::kMediumError, 72},
      {ERROR_SECTOR_NOT_FOUND, FsFailure::kMediumError, 72},
      {ERROR_READ_FAULT, FsFailure::kMediumError, 72},
      {ERROR_WRITE_FAULT, FsFailure::kMediumError, 72},
      {ERROR_OUT_OF_PAPER, FsFailure::kOutOfPaper, 27},
      {ERROR_GEN_FAILURE, FsFailure::kGeneralFailure, 57},
      {ERROR_NOT_SAME_DEVICE, FsFailure::kNotSameDevice, 74},
      {ERROR_INVALID_HANDLE, FsFailure::kInvalidHandle, 51},
      {ERROR_INVALID_ACCESS, FsFailure::kInvalidHandle, 51},
      {ERROR_BAD_FORMAT, FsFailure::kInvalidHandle, 51},
      {ERROR_INVALID_DATA, FsFailure::kInvalidHandle, 51},
      {ERROR_BAD_COMMAND, FsFailure::kInvalidHandle, 51},
      {ERROR_BAD_LENGTH, FsFailure::kInvalidHandle, 51},
      {ERROR_ARENA_TRASHED, FsFailure::kDamagedMemory, 241},
      {ERROR_INVALID_BLOCK, FsFailure::kDamagedMemory, 241},
      {ERROR_BAD_ENVIRONMENT, FsFailure::kDamagedMemory, 241},
      {ERROR_INVALID_FUNCTION, FsFailure::kOther, 75},
      {ERROR_CURRENT_DIRECTORY, FsFailure::kOther, 75},
      {ERROR_FILE_EXISTS, FsFailure::kOther, 75},
      {ERROR_NOT_SUPPORTED, FsFailure::kOther, 75},
      // Linux twins: ENAMETOOLONG, ENOTDIR, ELOOP; EACCES, EPERM, EBUSY;
      // ENOMEM; ENODEV; EIO; EINVAL; ENOSPC, EDQUOT, EFBIG. Then the
      // codes of a missing device, a drive with no medium and a damaged
      // or unknown medium, which mean what the DOS rows above mean.
      {ERROR_INVALID_NAME, FsFailure::kPathNotFound, 76},
      {ERROR_BAD_PATHNAME, FsFailure::kPathNotFound, 76},
      {ERROR_FILENAME_EXCED_RANGE, FsFailure::kPathNotFound, 76},
      {ERROR_DIRECTORY, FsFailure::kPathNotFound, 76},
      {ERROR_BAD_NETPATH, FsFailure::kPathNotFound, 76},
      {ERROR_BAD_NET_NAME, FsFailure::kPathNotFound, 76},
      {ERROR_CANT_ACCESS_FILE, FsFailure::kPathNotFound, 76},
      {ERROR_CANT_RESOLVE_FILENAME, FsFailure::kPathNotFound, 76},
      {ERROR_NETWORK_ACCESS_DENIED, FsFailure::kAccessDenied, 70},
      {ERROR_PRIVILEGE_NOT_HELD, FsFailure::kAccessDenied, 70},
      {ERROR_BUSY, FsFailure::kAccessDenied, 70},
      {ERROR_OUTOFMEMORY, FsFailure::kNoMemory, 7},
      {ERROR_DEV_NOT_EXIST, FsFailure::kInvalidDrive, 68},
      {ERROR_IO_DEVICE, FsFailure::kMediumError, 72},
      {ERROR_INVALID_PARAMETER, FsFailure::kInvalidHandle, 51},
      {ERROR_DISK_FULL, FsFailure::kDiskFull, 61},
      {ERROR_HANDLE_DISK_FULL, FsFailure::kDiskFull, 61},
      {1295 /* ERROR_DISK_QUOTA_EXCEEDED */, FsFailure::kDiskFull, 61},
      {ERROR_FILE_TOO_LARGE, FsFailure::kDiskFull, 61},
      {433 /* ERROR_NO_SUCH_DEVICE */, FsFailure::kInvalidDrive, 68},
      {ERROR_UNRECOGNIZED_VOLUME, FsFailure::kMediumError, 72},
      {ERROR_UNRECOGNIZED_MEDIA, FsFailure::kMediumError, 72},
      {ERROR_NO_MEDIA_IN_DRIVE, FsFailure::kDriveNotReady, 71},
      {ERROR_DEVICE_NOT_CONNECTED, FsFailure::kDriveNotReady, 71},
      {483 /* ERROR_DEVICE_HARDWARE_ERROR */, FsFailure::kMediumError, 72},
      {ERROR_DISK_OPERATION_FAILED, FsFailure::kMediumError, 72},
      {ERROR_FILE_CORRUPT, FsFailure::kMediumError, 72},
      {ERROR_DISK_CORRUPT, FsFailure::kMediumError, 72},
      // EIO of a failed SMB write or close; ENOMEM.
      {ERROR_UNEXP_NET_ERR, FsFailure::kMediumError, 72},
      {ERROR_NETNAME_DELETED, FsFailure::kMediumError, 72},
      {ERROR_NO_SYSTEM_RESOURCES, FsFailure::kNoMemory, 7},
      {ERROR_COMMITMENT_LIMIT, FsFailure::kNoMemory, 7},
      // A page another process has mapped can't be cut: it is held.
      {ERROR_USER_MAPPED_FILE, FsFailure::kLocked, 70},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(failure_for_win32_error(c.error), c.kind);
    EXPECT_EQ(number_of(error_for_os_failure(c.kind)), c.number);
  }
  EXPECT_EQ(failure_for_win32_error(ERROR_SUCCESS), FsFailure::kNone);
}

// A trusted link is followed only to a local file; what it leads to is
// refused on its target's text, before anything connects to it. Windows
// follows no link of a network share (remote to local, remote to remote),
// and a share a link leads to through a mapped drive letter is refused
// once its folder is open, when its volume says it is remote.
TEST(RefusalOfLinkTest, PipesDevicesAndSharesAreRefusedBeforeTheyAreOpened) {
  const struct {
    const wchar_t* target;
    bool relative;
    bool on_share;
    int number;  // 0: followed
    const char* words;
  } cases[] = {
      {L"lists\\dos.bbs", true, false, 0, ""},
      {L"\\??\\D:\\lists\\dos.bbs", false, false, 0, ""},
      {L"\\??\\NUL", false, false, 68, ""},  // mklink files.bbs \\.\NUL
      {L"\\??\\pipe\\x", false, false, 68, ""},
      {L"\\??\\mailslot\\x", false, false, 68, ""},
      {L"\\??\\GLOBALROOT\\Device\\Null", false, false, 68, ""},
      {L"\\??\\UNC\\host\\share\\dos.bbs", false, false, 70, "a link leads to a network share"},
      {L"\\\\?\\unc\\host\\share\\dos.bbs", false, false, 70, "a link leads to a network share"},
      {L"\\\\.\\UNC\\host\\share\\dos.bbs", false, false, 70, "a link leads to a network share"},
      {L"\\\\host\\share\\dos.bbs", false, false, 70, "a link leads to a network share"},
      {L"\\??\\C:\\lists\\dos.bbs", false, true, 70, "a link on a network share is not followed"},
      {L"dos.bbs", true, true, 70, "a link on a network share is not followed"},
      {L"\\??\\UNC\\host\\share\\dos.bbs", false, true, 70,
       "a link on a network share is not followed"},
      {L"C:dos.bbs", false, false, 76, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.target)));
    const StepRefusal refused =
        refusal_of_link(kind_of_link_target(c.target, c.relative), c.on_share);
    EXPECT_EQ(
        refused.failure == FsFailure::kNone ? 0 : number_of(error_for_os_failure(refused.failure)),
        c.number);
    EXPECT_EQ(refused.words, c.words);
  }
  // A folder on a share that a link has led to (Z: of "net use Z:").
  EXPECT_EQ(refusal_of_folder(true, true).failure, FsFailure::kAccessDenied);
  EXPECT_EQ(refusal_of_folder(true, true).words, "a link leads to a network share");
  EXPECT_EQ(refusal_of_folder(false, true).failure, FsFailure::kNone);  // the board on a share
  EXPECT_EQ(refusal_of_folder(true, false).failure, FsFailure::kNone);
}

// A FAT32 file ends at 4 GiB less one byte. A write past that which the
// file system refuses as an invalid parameter is a full disk (61), as the
// file size limit is on Linux; short of it, the same code stays 51.
TEST(FailureOfWriteTest, AnInvalidParameterPastTheFat32LimitIsAFullDisk) {
  constexpr std::uint64_t kLimit = 0xFFFFFFFFU;
  EXPECT_EQ(failure_of_write(ERROR_INVALID_PARAMETER, kLimit - 2, 3), FsFailure::kDiskFull);
  EXPECT_EQ(failure_of_write(ERROR_INVALID_PARAMETER, kLimit, 1), FsFailure::kDiskFull);
  EXPECT_EQ(failure_of_write(ERROR_INVALID_PARAMETER, kLimit - 3, 3), FsFailure::kInvalidHandle);
  EXPECT_EQ(failure_of_write(ERROR_NOT_READY, kLimit, 1), FsFailure::kDriveNotReady);
}

// Runs each case in a new empty current directory.
class Win32ChannelTest : public ::testing::Test {
 protected:
  static std::set<std::string> entries() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  ScopedTempDir directory_;  // first: the files are those of this directory
  NativeFileSystem file_system_;
};

TEST_F(Win32ChannelTest, FindsTheListingWhateverItsLetterCase) {
  for (const std::string name : {"files.bbs", "FILES.BBS", "Files.Bbs"}) {
    SCOPED_TRACE(name);
    put_file(name, name + "\r\n");
    ChannelTable table(file_system_);
    table.open_channel("files.bbs", 1, ChannelMode::Input);
    std::string line;
    read_line(table, 1, line);
    EXPECT_EQ(line, name);
    table.close_all_channels();
    // A report names the file as the directory spells it.
    const OpenResult opened = file_system_.open_existing("files.bbs", AccessMode::kReadOnly);
    EXPECT_EQ(opened.name, name);
    file_system_.close(opened.handle);
    fs::remove(name);
  }
  ChannelTable table(file_system_);
  EXPECT_EQ(error_of([&] { table.open_channel("files.bbs", 1, ChannelMode::Input); }), 53);
}

TEST_F(Win32ChannelTest, RewritesAnExistingPageUnderItsOwnName) {
  put_file("FILES.HTM", "an old page that is longer than the new one\r\n");
  ChannelTable table(file_system_);
  table.open_channel("files.htm", 2, ChannelMode::Output);
  EXPECT_EQ(content_of("FILES.HTM"), "");
  write_text(table, 2, "<html>");
  end_line(table, 2);
  table.close_channel(2);
  EXPECT_EQ(content_of("FILES.HTM"), "<html>\r\n");
  EXPECT_EQ(entries(), std::set<std::string>{"FILES.HTM"});
}

TEST_F(Win32ChannelTest, RefusedPagesKeepTheirContent) {
  fs::create_directory("files.htm");
  ChannelTable table(file_system_);
  EXPECT_EQ(error_of([&] { table.open_channel("files.htm", 2, ChannelMode::Output); }), 70);
  EXPECT_TRUE(fs::is_directory("files.htm"));
  fs::remove("files.htm");

  put_file("FILES.HTM", "kept");
  ASSERT_TRUE(SetFileAttributesW(L"FILES.HTM", FILE_ATTRIBUTE_READONLY));
  HANDLE writer = CreateFileW(L"FILES.HTM", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (writer != INVALID_HANDLE_VALUE) {
    CloseHandle(writer);
    GTEST_SKIP() << "this user may write a read-only file (wine run by the superuser)";
  }
  EXPECT_EQ(error_of([&] { table.open_channel("files.htm", 2, ChannelMode::Output); }), 70);
  EXPECT_EQ(content_of("FILES.HTM"), "kept");
}

// A second run's open of the page is refused before it empties anything,
// while a reader that lets others write, as a web server does, reads on.
TEST_F(Win32ChannelTest, APageHeldByOneRunIsRefusedToTheNextButNotToReaders) {
  ChannelTable running(file_system_);
  running.open_channel("files.htm", 2, ChannelMode::Output);
  write_text(running, 2, "written so far");

  NativeFileSystem second_file_system;
  ChannelTable second(second_file_system);
  EXPECT_EQ(error_of([&] { second.open_channel("FILES.HTM", 2, ChannelMode::Output); }), 70);
  EXPECT_EQ(content_of("files.htm"), "written so far");

  HANDLE reader = CreateFileW(L"files.htm", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  char buffer[32] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(reader, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "written so far");
  CloseHandle(reader);

  running.close_channel(2);
  second.open_channel("files.htm", 2, ChannelMode::Output);
  EXPECT_EQ(content_of("files.htm"), "");
}

// A page another process has mapped (a web server may keep a view of it
// after closing its handle) can't be cut while the view is there: the
// run is refused at the page's open, as by another run, and the page
// keeps every byte.
TEST_F(Win32ChannelTest, APageMappedElsewhereIsHeldAndKeepsItsBytes) {
  put_file("files.htm", "a page a web server has mapped");
  HANDLE file = CreateFileW(L"files.htm", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(file);
  ASSERT_NE(mapping, nullptr);
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  CloseHandle(mapping);
  ASSERT_NE(view, nullptr);
  ChannelTable table(file_system_);
  const std::optional<int> error =
      error_of([&] { table.open_channel("files.htm", 2, ChannelMode::Output); });
  UnmapViewOfFile(view);
  EXPECT_EQ(error, 70);
  EXPECT_EQ(content_of("files.htm"), "a page a web server has mapped");
}

// Offsets past 4 GiB reach the file as they are, not wrapped.
TEST_F(Win32ChannelTest, ReadsAtOffsetsPastFourGibibytes) {
  constexpr std::uint64_t kFar = (std::uint64_t{1} << 32U) + 5;
  HANDLE file = CreateFileW(L"files.bbs", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(kFar);
  ASSERT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
  DWORD put_count = 0;
  ASSERT_TRUE(WriteFile(file, "far", 3, &put_count, nullptr));
  CloseHandle(file);

  const OpenResult opened = file_system_.open_existing("files.bbs", AccessMode::kReadOnly);
  ASSERT_EQ(opened.failure, FsFailure::kNone);
  char buffer[8] = {};
  const IoResult read = file_system_.read_at(opened.handle, kFar, buffer, sizeof buffer);
  EXPECT_EQ(read.failure, FsFailure::kNone);
  EXPECT_EQ(std::string(buffer, read.count), "far");
  EXPECT_EQ(file_system_.read_at(opened.handle, kFar + 3, buffer, sizeof buffer).count, 0U);
  file_system_.close(opened.handle);
}

}  // namespace
}  // namespace varnock
