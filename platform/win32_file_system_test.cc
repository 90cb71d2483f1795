// The Win32 file system in a fresh folder of its own: how names on the
// way to a file are held, and which files an open refuses.
#include "platform/win32_file_system.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native_file_system.h"
#include "testing/scoped_temp_dir.h"

namespace varnock {
namespace {

namespace fs = std::filesystem;

class Win32FileSystemTest : public ::testing::Test {
 protected:
  static HANDLE open_folder(const fs::path& path) {
    return CreateFileW(path.wstring().c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }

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
  HANDLE folder = open_folder(directory_.path());
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
    HANDLE held = open_held_in(folder, c.name, c.as, false);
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
  CloseHandle(folder);
}

// Every name is opened in the board's folder through its handle, exactly
// as written, so a device name such as NUL or COM1 is a name of the
// folder, never the device: not there, it is no file (53); made as the
// page, it is a file of the folder with the page in it.
TEST_F(Win32FileSystemTest, ADeviceNameIsANameOfTheBoardsFolder) {
  for (const char* name : {"NUL", "nul.htm", "COM1", "CON"}) {
    SCOPED_TRACE(name);
    for (const AccessMode mode : {AccessMode::kReadOnly, AccessMode::kWriteOnly}) {
      const OpenResult opened = files_.open_existing(name, mode);
      if (opened.failure == FsFailure::kNone) files_.close(opened.handle);
      EXPECT_EQ(opened.failure, FsFailure::kNotFound);
    }
  }
  const OpenResult made = files_.create_file("COM1");
  ASSERT_EQ(made.failure, FsFailure::kNone);
  EXPECT_EQ(files_.write(made.handle, "page").failure, FsFailure::kNone);
  files_.close(made.handle);
  const std::wstring path = L"\\\\?\\" + (directory_.path() / "COM1").wstring();
  HANDLE page = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(page, INVALID_HANDLE_VALUE);
  char buffer[8] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(page, buffer, sizeof buffer, &got, nullptr));
  CloseHandle(page);
  EXPECT_EQ(std::string(buffer, got), "page");
  DeleteFileW(path.c_str());
}

// The board's own folder here is on a local volume. (Whether a share's is
// told apart needs a share, which wine gives no volume of; the rule is
// the table below and the channel tests' table of links.)
TEST_F(Win32FileSystemTest, ATemporaryFolderIsOnNoRemoteVolume) {
  HANDLE folder = open_folder(directory_.path());
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(is_on_remote_volume(folder));
  CloseHandle(folder);
}

TEST(IsRemoteVolumeTest, TheNetworksDevicesAndTheRemoteMarkAreRemote) {
  constexpr std::uint32_t kRemoteDevice = 0x10;  // FILE_REMOTE_DEVICE
  constexpr std::uint32_t kRemovable = 0x1;      // FILE_REMOVABLE_MEDIA
  const struct {
    std::uint32_t type;
    std::uint32_t characteristics;
    bool remote;
  } cases[] = {
      {FILE_DEVICE_DISK, 0, false},
      {FILE_DEVICE_DISK, kRemovable, false},
      {FILE_DEVICE_CD_ROM, 0, false},
      {FILE_DEVICE_NETWORK_FILE_SYSTEM, 0, true},  // a mapped drive of SMB
      {FILE_DEVICE_NETWORK_FILE_SYSTEM, kRemoteDevice, true},
      {FILE_DEVICE_DISK, kRemoteDevice, true},  // a redirector that calls itself a disk
      {FILE_DEVICE_NETWORK, 0, true},
      {FILE_DEVICE_NETWORK_REDIRECTOR, 0, true},
      {FILE_DEVICE_DFS, 0, true},
      {FILE_DEVICE_DFS_FILE_SYSTEM, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.type << " " << c.characteristics);
    EXPECT_EQ(is_remote_volume(c.type, c.characteristics), c.remote);
  }
}

// A page an elevated or SYSTEM run makes goes to the folder's owner when
// that is another account; a run that is not elevated can't give files
// away, and a folder of the run's own (or of the Administrators, whom an
// elevated run's files belong to) needs nothing.
TEST(GivesPageToFolderOwnerTest, OnlyAnElevatedRunInAnotherAccountsFolder) {
  const struct {
    const char* what;
    bool elevated;
    bool folder_has_owner;
    bool owner_is_running_user;
    bool given;
  } cases[] = {
      {"elevated, in the sysop's folder", true, true, false, true},
      {"elevated, in its own folder", true, true, true, false},
      {"elevated, on a drive that keeps no owners", true, false, false, false},
      {"not elevated, in the sysop's folder", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(gives_page_to_folder_owner(c.elevated, c.folder_has_owner, c.owner_is_running_user),
              c.given);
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

// A reparse point that is no link is a file whose data its driver serves
// (OneDrive's Files On-Demand, deduplication, offline storage): used like
// any other. WSL's sockets, FIFOs and devices are no files with data, and
// its links no link Windows can follow.
TEST(KindOfReparsePointTest, EachTagGivesItsKind) {
  constexpr std::uint32_t kReparse = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE;
  const struct {
    std::uint32_t attributes;
    std::uint32_t tag;
    ReparseKind kind;
  } cases[] = {
      {FILE_ATTRIBUTE_ARCHIVE, 0, ReparseKind::kNone},
      {FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK, ReparseKind::kNone},
      {kReparse, IO_REPARSE_TAG_SYMLINK, ReparseKind::kLink},
      {kReparse | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_MOUNT_POINT, ReparseKind::kLink},
      {kReparse, 0x9000001AU /* IO_REPARSE_TAG_CLOUD */, ReparseKind::kServedByItsDriver},
      {kReparse, 0x9000601AU /* IO_REPARSE_TAG_CLOUD_6, OneDrive */,
       ReparseKind::kServedByItsDriver},
      {kReparse, IO_REPARSE_TAG_DEDUP, ReparseKind::kServedByItsDriver},
      {kReparse, IO_REPARSE_TAG_HSM, ReparseKind::kServedByItsDriver},
      {kReparse, IO_REPARSE_TAG_AF_UNIX, ReparseKind::kSpecialFile},
      {kReparse, 0x80000024U /* IO_REPARSE_TAG_LX_FIFO */, ReparseKind::kSpecialFile},
      {kReparse, 0x80000025U /* IO_REPARSE_TAG_LX_CHR */, ReparseKind::kSpecialFile},
      {kReparse, 0x80000026U /* IO_REPARSE_TAG_LX_BLK */, ReparseKind::kSpecialFile},
      {kReparse, 0xA000001DU /* IO_REPARSE_TAG_LX_SYMLINK */, ReparseKind::kForeignLink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.attributes << " " << c.tag);
    EXPECT_EQ(kind_of_reparse_point(c.attributes, c.tag), c.kind);
  }
}

constexpr wchar_t kSysop[] = L"S-1-5-21-1-2-3-1001";
constexpr wchar_t kUploader[] = L"S-1-5-21-1-2-3-1002";
constexpr wchar_t kAdministrators[] = L"S-1-5-32-544";
constexpr wchar_t kSystem[] = L"S-1-5-18";
constexpr wchar_t kUsers[] = L"S-1-5-32-545";
constexpr wchar_t kAuthenticatedUsers[] = L"S-1-5-11";
constexpr std::uint32_t kModify = 0x1301BF;  // FILE_GENERIC_READ | WRITE | EXECUTE | DELETE
constexpr std::uint32_t kReadAndExecute = 0x1200A9;

// Windows has no sticky bit: a folder that an account other than its
// owner may add names to is the upload folder. The system's own accounts
// may do anything anyway; what the access list gives only to what is made
// in the folder does not count.
TEST(OthersMayWriteTest, OnlyAnotherAccountsRightToMakeNamesCounts) {
  const struct {
    const char* what;
    std::optional<std::vector<AccessEntry>> entries;
    bool others;
  } cases[] = {
      {"a profile folder",
       std::vector<AccessEntry>{{kSystem, FILE_ALL_ACCESS, false},
                                {kAdministrators, FILE_ALL_ACCESS, false},
                                {kSysop, FILE_ALL_ACCESS, false}},
       false},
      {"others may read", std::vector<AccessEntry>{{kUsers, kReadAndExecute, false}}, false},
      {"a drive's default: authenticated users modify",
       std::vector<AccessEntry>{{kSysop, FILE_ALL_ACCESS, false},
                                {kAuthenticatedUsers, kModify, false}},
       true},
      {"users may add files only", std::vector<AccessEntry>{{kUsers, FILE_ADD_FILE, false}}, true},
      {"one uploader", std::vector<AccessEntry>{{kUploader, GENERIC_WRITE, false}}, true},
      {"another may change the list", std::vector<AccessEntry>{{kUploader, WRITE_DAC, false}},
       true},
      {"only for what is made in it",
       std::vector<AccessEntry>{{kAuthenticatedUsers, kModify, true}}, false},
      {"TrustedInstaller",
       std::vector<AccessEntry>{{L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                                 FILE_ALL_ACCESS, false}},
       false},
      {"no access list at all", std::nullopt, true},
      // An object or compound entry keeps its account elsewhere: some
      // account of nobody's knowing.
      {"an entry of an account not known", std::vector<AccessEntry>{{L"", kModify, false}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(others_may_write(kSysop, c.entries), c.others);
  }
}

// The page's handle that was checked shares reading only. A file whose
// driver serves its data (a OneDrive or deduplicated file) is opened once
// more the ordinary way: through the checked handle, which gives way
// first, not by its name beside it, which its sharing would refuse (a
// sharing violation, 70, on every run). The open is the same on any file,
// so an ordinary one shows it.
TEST_F(Win32FileSystemTest, APageItsDriverServesIsOpenedForItsData) {
  put_file("files.htm", "old page");
  HANDLE folder = open_folder(directory_.path());
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  HANDLE held = open_held_in(folder, L"files.htm", HeldAs::kFileToWrite, false);
  CloseHandle(folder);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  HANDLE data = data_handle_for(held, HeldAs::kFileToWrite, FILE_SHARE_READ, true);
  ASSERT_NE(data, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(data, "new", 3, &written, nullptr));
  // Held as the page: a second run's open is still refused.
  HANDLE second = CreateFileW(L"files.htm", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(second, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(data);
  EXPECT_EQ(content_of("files.htm"), "new page");
}

// Names are opened in the board's folder through its handle and exactly as
// written: Win32's clean-up of a path would take "board." for "board" and
// a file named NUL for the device.
TEST_F(Win32FileSystemTest, TheBoardsNamesAreTakenAsWritten) {
  const std::wstring here = L"\\\\?\\" + directory_.path().wstring();
  ASSERT_TRUE(CreateDirectoryW((here + L"\\board.").c_str(), nullptr)) << GetLastError();
  ASSERT_TRUE(CreateDirectoryW((here + L"\\board").c_str(), nullptr)) << GetLastError();
  put_file("board/files.bbs", "the other folder's");
  const auto put = [](const std::wstring& path, std::string_view content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool put =
        file != INVALID_HANDLE_VALUE &&
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return put;
  };
  ASSERT_TRUE(put(here + L"\\board.\\files.bbs", "board-dot listing"));
  ASSERT_TRUE(put(here + L"\\board.\\NUL", "a file named NUL"));
  ASSERT_TRUE(SetCurrentDirectoryW((here + L"\\board.\\").c_str())) << GetLastError();
  std::string got[2];
  const char* names[] = {"files.bbs", "NUL"};
  for (int i = 0; i < 2; ++i) {
    const OpenResult opened = files_.open_existing(names[i], AccessMode::kReadOnly);
    if (opened.failure != FsFailure::kNone) continue;
    char buffer[32] = {};
    got[i] = std::string(buffer, files_.read_at(opened.handle, 0, buffer, sizeof buffer).count);
    files_.close(opened.handle);
  }
  SetCurrentDirectoryW(directory_.path().wstring().c_str());
  DeleteFileW((here + L"\\board.\\files.bbs").c_str());
  DeleteFileW((here + L"\\board.\\NUL").c_str());
  RemoveDirectoryW((here + L"\\board.").c_str());
  EXPECT_EQ(got[0], "board-dot listing");
  EXPECT_EQ(got[1], "a file named NUL");
}

}  // namespace
}  // namespace varnock
