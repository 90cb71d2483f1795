// The Win32 file system in a fresh folder of its own: how names on the
// way to a file are held, and which files an open refuses.
#include "platform/win32_file_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/native_file_system.h"
#include "testing/scoped_temp_dir.h"

namespace varnock {
namespace {

namespace fs = std::filesystem;

class Win32FileSystemTest : public ::testing::Test {
 protected:
  ScopedTempDir directory_;  // first: the files are those of this folder
  NativeFileSystem files_;
};

// From its check until the file is open, a link or a folder on the way is
// held so that nobody can rename, delete or replace it; so is the file
// itself until it is known to be no link. A handle that asked for
// attributes only took no part in sharing, and the name could be renamed
// away under it.
TEST_F(Win32FileSystemTest, AHeldNameCanBeNeitherRenamedNorDeletedNorReplaced) {
  fs::create_directory("lists");
  put_file("files.bbs", "listing");
  put_file("files.htm", "page");
  put_file("other", "someone else's");
  const struct {
    const wchar_t* name;
    HeldAs as;
  } cases[] = {
      {L"lists", HeldAs::kFolder},
      {L"files.bbs", HeldAs::kFileToRead},
      {L"files.htm", HeldAs::kFileToWrite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    const std::wstring path = (directory_.path() / c.name).wstring();
    HANDLE held = open_held(path, c.as, false);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(MoveFileExW(c.name, L"renamed", 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (c.as == HeldAs::kFolder) {
      EXPECT_FALSE(RemoveDirectoryW(c.name));
    } else {
      EXPECT_FALSE(DeleteFileW(c.name));
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (c.as != HeldAs::kFolder) {
      // Refused as a sharing violation or as denied access, by system.
      EXPECT_FALSE(MoveFileExW(L"other", c.name, MOVEFILE_REPLACE_EXISTING));
      EXPECT_NE(content_of(fs::path(c.name).string()), "someone else's");
    }
    CloseHandle(held);
    EXPECT_TRUE(MoveFileExW(c.name, L"renamed", 0));
    EXPECT_TRUE(MoveFileExW(L"renamed", c.name, 0));
  }
}

// A device name such as NUL or COM1, wherever a name leads, is no disk
// file: it stops the run at its open (error 68), before anything is read
// or written.
TEST_F(Win32FileSystemTest, ANameThatIsNoDiskFileIsRefusedAtItsOpen) {
  for (const char* name : {"NUL", "nul.htm", "COM1"}) {
    SCOPED_TRACE(name);
    for (const AccessMode mode : {AccessMode::kReadOnly, AccessMode::kWriteOnly}) {
      const OpenResult opened = files_.open_existing(name, mode);
      if (opened.failure == FsFailure::kNone) files_.close(opened.handle);
      // A machine without a first serial port has no COM1 at all.
      if (opened.failure == FsFailure::kNotFound) continue;
      EXPECT_EQ(opened.failure, FsFailure::kNotRegularFile);
    }
  }
}

// A file with a second hard link that belongs to the folder's owner is
// used. (Whether one of someone else's is refused is not shown here: wine
// gives every file and folder the running user as its owner.)
TEST_F(Win32FileSystemTest, AHardLinkOfTheFolderOwnerIsUsed) {
  put_file("dos.bbs", "listing");
  ASSERT_TRUE(CreateHardLinkW(L"files.bbs", L"dos.bbs", nullptr));
  const OpenResult opened = files_.open_existing("files.bbs", AccessMode::kReadOnly);
  ASSERT_EQ(opened.failure, FsFailure::kNone);
  char buffer[16] = {};
  const IoResult got = files_.read_at(opened.handle, 0, buffer, sizeof buffer);
  files_.close(opened.handle);
  EXPECT_EQ(std::string(buffer, got.count), "listing");
}

// A board deeper than MAX_PATH: its files are reached in the long form.
TEST_F(Win32FileSystemTest, ABoardDeeperThanMaxPathIsUsed) {
  std::vector<std::wstring> folders{L"\\\\?\\" + directory_.path().wstring()};
  while (folders.back().size() < 300) {
    folders.push_back(folders.back() + L"\\abcdefghijklmnopqrstuvwxyz");
    ASSERT_TRUE(CreateDirectoryW(folders.back().c_str(), nullptr)) << GetLastError();
  }
  const std::wstring board = folders.back();
  HANDLE listing = CreateFileW((board + L"\\files.bbs").c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(listing, INVALID_HANDLE_VALUE);
  CloseHandle(listing);
  const bool entered = SetCurrentDirectoryW(board.c_str());
  OpenResult read;
  OpenResult created;
  if (entered) {
    read = files_.open_existing("files.bbs", AccessMode::kReadOnly);
    if (read.failure == FsFailure::kNone) files_.close(read.handle);
    created = files_.create_file("files.htm");
    if (created.failure == FsFailure::kNone) files_.close(created.handle);
    SetCurrentDirectoryW(directory_.path().wstring().c_str());
  }
  const bool page_made =
      GetFileAttributesW((board + L"\\files.htm").c_str()) != INVALID_FILE_ATTRIBUTES;
  DeleteFileW((board + L"\\files.bbs").c_str());
  DeleteFileW((board + L"\\files.htm").c_str());
  for (auto folder = folders.rbegin(); folder + 1 != folders.rend(); ++folder) {
    RemoveDirectoryW(folder->c_str());
  }
  if (!entered) GTEST_SKIP() << "this system takes no current folder past MAX_PATH";
  EXPECT_EQ(read.failure, FsFailure::kNone);
  EXPECT_EQ(created.failure, FsFailure::kNone);
  EXPECT_TRUE(page_made);
}

}  // namespace
}  // namespace varnock
