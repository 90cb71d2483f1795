/*
 * Runs the file system calls on real files in a temporary directory: which entry a name finds,
 * which failure kind an open gives, how offsets past 32 and 63 bits are treated, and what a write
 * reports when space runs out. The fixture makes that directory the current one, because the
 * search that ignores case lists only ".". Tests lay files down and check them with plain streams,
 * so a fault in the tested calls can't hide itself.
 */
#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace varnock {
namespace {

// A fresh directory made the current one for the test, as the program runs
// in the board's directory.
class PosixFileSystemTest : public ::testing::Test {
 protected:
  // The current directory belongs to the whole process, so the old one is saved before the change.
  // mkdtemp writes the name it chose into its argument, which must therefore be a writable array.
  void SetUp() override {
    char pattern[] = "/tmp/varnock-fs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(directory_);
  }
  // Steps out before deleting, so the process is not left in a directory that no longer exists.
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(directory_);
  }

  // The temporary stream closes at the end of the statement, so the content is in the file before
  // the next call opens it.
  static void put(const std::string& name, const std::string& content) {
    std::ofstream(name, std::ios::binary) << content;
  }
  static std::string content_of(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The content of the file that opening `name` for reading finds.
  std::string read_through(std::string_view name) {
    const OpenResult opened = files_.open_existing(name, AccessMode::kReadOnly);
    EXPECT_EQ(opened.failure, FsFailure::kNone) << name;
    // An ASSERT can't be used in a function that returns a value, hence the EXPECT and this early
    // return.
    if (opened.failure != FsFailure::kNone) return {};
    char buffer[64] = {};
    const IoResult got = files_.read_at(opened.handle, 0, buffer, sizeof buffer);
    files_.close(opened.handle);
    return std::string(buffer, got.count);
  }

  PosixFileSystem files_;
  std::filesystem::path directory_;
  std::filesystem::path previous_;
};

// In byte order "FILES.BBS" comes before "files.bbs", so this passes only because the exact name
// is tried before the directory is listed.
TEST_F(PosixFileSystemTest, NameAsSpelledIsPreferredOverOtherLetterCases) {
  put("FILES.BBS", "upper");
  put("files.bbs", "as spelled");
  EXPECT_EQ(read_through("files.bbs"), "as spelled");
}

// Capitals sort before small letters: "FILES.BBS" beats "Files.bbs" at the second byte, and both
// beat "files.BBS" at the first.
TEST_F(PosixFileSystemTest, OtherwiseTheFirstEntryInByteOrderThatMatches) {
  put("files.BBS", "third");
  put("Files.bbs", "second");
  put("FILES.BBS", "first");
  put("files.bbx", "no match");
  EXPECT_EQ(read_through("files.bbs"), "first");
}

TEST_F(PosixFileSystemTest, PageInAnotherLetterCaseIsOpenedAndNoSecondOneAppears) {
  put("FILES.HTM", "old page");
  const OpenResult opened = files_.open_existing("files.htm", AccessMode::kWriteOnly);
  ASSERT_EQ(opened.failure, FsFailure::kNone);
  // Without the cut, "new" would replace only the first three bytes and leave "new page".
  EXPECT_EQ(files_.set_length(opened.handle, 0), FsFailure::kNone);
  EXPECT_EQ(files_.write(opened.handle, "new").failure, FsFailure::kNone);
  files_.close(opened.handle);
  EXPECT_EQ(content_of("FILES.HTM"), "new");
  EXPECT_FALSE(std::filesystem::exists(directory_ / "files.htm"));
}

TEST_F(PosixFileSystemTest, OpenFailuresByKind) {
  std::filesystem::create_directory("files.bbs");
  put("plain", "");
  // "FILES.BBS" reaches the directory through the match ignoring case. "plain/files.bbs" stops at
  // a regular file where a directory is needed (ENOTDIR), which is not kNotFound, so no second
  // search follows.
  const struct {
    const char* what;
    const char* name;
    AccessMode mode;
    FsFailure failure;
  } cases[] = {
      {"no such file", "config.dat", AccessMode::kReadOnly, FsFailure::kNotFound},
      {"a directory to read", "FILES.BBS", AccessMode::kReadOnly, FsFailure::kAccessDenied},
      {"a directory to write", "files.bbs", AccessMode::kWriteOnly, FsFailure::kAccessDenied},
      {"a file on the way", "plain/files.bbs", AccessMode::kReadOnly, FsFailure::kPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const OpenResult opened = files_.open_existing(c.name, c.mode);
    EXPECT_EQ(opened.failure, c.failure);
    if (opened.failure == FsFailure::kNone) files_.close(opened.handle);
  }
  EXPECT_EQ(files_.create_file("plain").failure, FsFailure::kOther);  // never overwritten
}

// File offsets past 4 GiB: a sparse file read there and cut there.
TEST_F(PosixFileSystemTest, OffsetsPastFourGibibytes) {
  constexpr std::uint64_t kFar = (std::uint64_t{1} << 32) + 10;
  const int fd = ::open("big", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Only three bytes are written; everything before them is a hole, and the file's length becomes
  // kFar + 3.
  if (pwrite(fd, "far", 3, static_cast<off_t>(kFar)) != 3) {
    ::close(fd);
    GTEST_SKIP() << "this file system holds no files past 4 GiB";
  }
  ::close(fd);
  const OpenResult reading = files_.open_existing("big", AccessMode::kReadOnly);
  ASSERT_EQ(reading.failure, FsFailure::kNone);
  char buffer[8] = {};
  // Eight bytes are asked for but three are left before the end, so the count is 3.
  const IoResult got = files_.read_at(reading.handle, kFar, buffer, sizeof buffer);
  files_.close(reading.handle);
  EXPECT_EQ(std::string(buffer, got.count), "far");

  const OpenResult writing = files_.open_existing("big", AccessMode::kWriteOnly);
  ASSERT_EQ(writing.failure, FsFailure::kNone);
  EXPECT_EQ(files_.set_length(writing.handle, kFar + 1), FsFailure::kNone);
  files_.close(writing.handle);
  EXPECT_EQ(std::filesystem::file_size(directory_ / "big"), kFar + 1);
}

// An offset or length past the largest file offset is refused, never
// wrapped round to one the file does have.
TEST_F(PosixFileSystemTest, OffsetsPastTheLargestFileOffsetAreRefused) {
  put("small", "abc");
  // One more than 2^63 - 1, the largest value a signed 64-bit off_t holds, so the conversion
  // yields no offset and no system call is made.
  constexpr std::uint64_t kWrapsToZero = std::uint64_t{1} << 63;
  const OpenResult reading = files_.open_existing("small", AccessMode::kReadOnly);
  ASSERT_EQ(reading.failure, FsFailure::kNone);
  char buffer[8] = {};
  EXPECT_EQ(files_.read_at(reading.handle, kWrapsToZero, buffer, sizeof buffer).failure,
            FsFailure::kInvalidHandle);
  files_.close(reading.handle);

  const OpenResult writing = files_.open_existing("small", AccessMode::kWriteOnly);
  ASSERT_EQ(writing.failure, FsFailure::kNone);
  // Reported as EFBIG, which maps to kDiskFull, while the read above reports EINVAL, which maps to
  // kInvalidHandle.
  EXPECT_EQ(files_.set_length(writing.handle, kWrapsToZero), FsFailure::kDiskFull);
  files_.close(writing.handle);
  EXPECT_EQ(content_of("small"), "abc");
}

// A file size limit is a full disk, and the write reports the bytes that
// still went in. Run in a child, since the limit holds for the whole process.
TEST_F(PosixFileSystemTest, WriteOverTheFileSizeLimitTakesWhatFitsAndIsDiskFull) {
  // Opened before the fork, so the child inherits the descriptor and its writes land in the file
  // the parent checks.
  const OpenResult opened = files_.create_file("files.htm");
  ASSERT_EQ(opened.failure, FsFailure::kNone);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Left at its default action, the signal would kill the child at the limit before write could
    // return an error.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{5, 5};
    setrlimit(RLIMIT_FSIZE, &limit);
    const IoResult first = files_.write(opened.handle, "abc");
    // "abc" leaves room for two of the five bytes: "de" goes in, and the request for "fg" then
    // fails, giving a count of 2 with kDiskFull.
    const IoResult second = files_.write(opened.handle, "defg");
    const bool as_expected = first.failure == FsFailure::kNone && first.count == 3 &&
                             second.failure == FsFailure::kDiskFull && second.count == 2;
    // A failed expectation in the child would not reach the parent, so the exit status carries the
    // verdict. _exit also keeps the child from running the rest of the tests and the fixture's
    // clean-up.
    _exit(as_expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  files_.close(opened.handle);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(content_of("files.htm"), "abcde");
}

}  // namespace
}  // namespace varnock
