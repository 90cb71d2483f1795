#include "platform/linux_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/native_file_system.h"
#include "testing/scoped_temp_dir.h"

namespace varnock {
namespace {

// The kind of failure each errno the system can give stands for; the
// channels give each kind its error number.
TEST(FailureForErrnoTest, EveryErrnoGivesItsKind) {
  using F = FsFailure;
  const struct {
    int error;
    FsFailure failure;
  } cases[] = {
      {ENOENT, F::kNotFound},
      {ENOTDIR, F::kPathNotFound},
      {ELOOP, F::kPathNotFound},
      {ENAMETOOLONG, F::kPathNotFound},
      {EMFILE, F::kTooManyOpenFiles},
      {ENFILE, F::kTooManyOpenFiles},
      {EACCES, F::kAccessDenied},
      {EPERM, F::kAccessDenied},
      {EROFS, F::kAccessDenied},
      {ETXTBSY, F::kAccessDenied},
      {EISDIR, F::kAccessDenied},
      {EBUSY, F::kAccessDenied},
      {ENOMEM, F::kNoMemory},
      {ENOSPC, F::kDiskFull},
      {EDQUOT, F::kDiskFull},
      {EFBIG, F::kDiskFull},
      {EIO, F::kMediumError},
      {ENXIO, F::kInvalidDrive},
      {ENODEV, F::kInvalidDrive},
      {EBADF, F::kInvalidHandle},
      {EINVAL, F::kInvalidHandle},
      {EEXIST, F::kOther},
      {EAGAIN, F::kWouldWait},
      {ENOSYS, F::kOther},
      {EXDEV, F::kOther},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_for_errno(c.error), c.failure) << std::strerror(c.error);
  }
  EXPECT_EQ(failure_for_errno(0), FsFailure::kNone);
}

// A write that takes less than it was handed always says why: the failure
// of the request that took less, or, for one that took nothing and named
// no reason, a full disk. It is never no failure with bytes left out.
TEST(WriteOutcomeTest, AWriteThatTookLessIsAFailure) {
  const struct {
    const char* what;
    std::size_t handed;
    WriteAllResult written;
    FsFailure failure;
  } cases[] = {
      {"everything taken", 5, {5, 0}, FsFailure::kNone},
      {"nothing to take", 0, {0, 0}, FsFailure::kNone},
      {"a request took nothing and named no reason", 5, {2, 0}, FsFailure::kDiskFull},
      {"no space after part of it", 5, {2, ENOSPC}, FsFailure::kDiskFull},
      {"a write fault", 5, {0, EIO}, FsFailure::kMediumError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const IoResult outcome = write_outcome(c.written, c.handed);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.count, c.written.taken);
  }
}

// A fresh directory made the current one for the test, as the program runs
// in the board's directory.
class PosixFileSystemTest : public ::testing::Test {
 protected:
  static std::set<std::string> entries() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // The content of the file that opening `name` for reading finds.
  std::string read_through(std::string_view name) {
    const OpenResult opened = files_.open_existing(name, AccessMode::kReadOnly);
    EXPECT_EQ(opened.failure, FsFailure::kNone) << name;
    if (opened.failure != FsFailure::kNone) return {};
    char buffer[64] = {};
    const IoResult got = files_.read_at(opened.handle, 0, buffer, sizeof buffer);
    files_.close(opened.handle);
    return std::string(buffer, got.count);
  }

  ScopedTempDir directory_;  // first: the files are those of this directory
  NativeFileSystem files_;
};

// What an open for reading finds under "files.bbs": the name as spelled
// first, else another letter case of it; a directory is no file to read.
TEST_F(PosixFileSystemTest, FindsTheListingWhateverItsLetterCase) {
  const struct {
    const char* what;
    std::vector<std::string> files;  // each holds its own name
    std::vector<std::string> directories;
    FsFailure failure;
    const char* found;
  } cases[] = {
      {"as spelled", {"files.bbs"}, {}, FsFailure::kNone, "files.bbs"},
      {"upper case", {"FILES.BBS"}, {}, FsFailure::kNone, "FILES.BBS"},
      {"as spelled is preferred", {"FILES.BBS", "files.bbs"}, {}, FsFailure::kNone, "files.bbs"},
      {"none", {"files.bb", "Xiles.bbs", "files.bbs.txt"}, {}, FsFailure::kNotFound, "files.bbs"},
      {"a directory as spelled", {}, {"files.bbs"}, FsFailure::kAccessDenied, "files.bbs"},
      {"a directory in other case", {}, {"FILES.BBS"}, FsFailure::kAccessDenied, "FILES.BBS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : c.files) put_file(name, name);
    for (const std::string& name : c.directories) std::filesystem::create_directory(name);
    const OpenResult opened = files_.open_existing("files.bbs", AccessMode::kReadOnly);
    EXPECT_EQ(opened.failure, c.failure);
    EXPECT_EQ(opened.name, c.found);
    if (opened.failure == FsFailure::kNone) {
      char buffer[16] = {};
      const IoResult got = files_.read_at(opened.handle, 0, buffer, sizeof buffer);
      files_.close(opened.handle);
      EXPECT_EQ(std::string(buffer, got.count), c.found);
    }
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      std::filesystem::remove_all(entry.path());
    }
  }
}

TEST_F(PosixFileSystemTest, OtherwiseTheFirstEntryInByteOrderThatMatches) {
  put_file("files.BBS", "third");
  put_file("Files.bbs", "second");
  put_file("FILES.BBS", "first");
  put_file("files.bbx", "no match");
  EXPECT_EQ(read_through("files.bbs"), "first");
  put_file("CONFIG.DAT", "every letter in upper case, A among them");
  EXPECT_EQ(read_through("config.dat"), "every letter in upper case, A among them");
}

TEST_F(PosixFileSystemTest, TheResultNamesTheFileAsFoundAlsoWhenTheOpenFails) {
  put_file("FILES.BBS", "listing");
  std::filesystem::create_directory("Config.Dat");
  const struct {
    const char* asked;
    AccessMode mode;
    FsFailure failure;
    const char* found;
  } cases[] = {
      {"files.bbs", AccessMode::kReadOnly, FsFailure::kNone, "FILES.BBS"},
      {"config.dat", AccessMode::kReadOnly, FsFailure::kAccessDenied, "Config.Dat"},
      {"files.htm", AccessMode::kWriteOnly, FsFailure::kNotFound, "files.htm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    const OpenResult opened = files_.open_existing(c.asked, c.mode);
    EXPECT_EQ(opened.failure, c.failure);
    EXPECT_EQ(opened.name, c.found);
    if (opened.failure == FsFailure::kNone) files_.close(opened.handle);
  }
  const OpenResult created = files_.create_file("files.htm");
  EXPECT_EQ(created.name, "files.htm");
  files_.close(created.handle);
}

// An existing page of any letter case is opened, cut, written and ended
// after its last byte; no second page appears beside it.
TEST_F(PosixFileSystemTest, PageOfAnyLetterCaseIsOpenedAndNoSecondOneAppears) {
  for (const std::string name : {"files.htm", "FILES.HTM", "Files.Htm"}) {
    SCOPED_TRACE(name);
    put_file(name, "an old page that is longer than the new one\r\n");
    const OpenResult opened = files_.open_existing("files.htm", AccessMode::kWriteOnly);
    ASSERT_EQ(opened.failure, FsFailure::kNone);
    EXPECT_EQ(files_.set_length(opened.handle, 0), FsFailure::kNone);
    EXPECT_EQ(content_of(name), "");
    EXPECT_EQ(files_.write(opened.handle, "new\r\n").failure, FsFailure::kNone);
    EXPECT_EQ(files_.set_length(opened.handle, 5), FsFailure::kNone);
    files_.close(opened.handle);
    EXPECT_EQ(content_of(name), "new\r\n");
    EXPECT_EQ(entries(), std::set<std::string>{name});
    std::filesystem::remove(name);
  }
}

TEST_F(PosixFileSystemTest, CreatesAMissingPageInLowerCase) {
  const OpenResult created = files_.create_file("files.htm");
  ASSERT_EQ(created.failure, FsFailure::kNone);
  EXPECT_EQ(entries(), std::set<std::string>{"files.htm"});
  EXPECT_EQ(files_.write(created.handle, std::string(300, 'w')).failure, FsFailure::kNone);
  files_.close(created.handle);
  EXPECT_EQ(content_of("files.htm"), std::string(300, 'w'));
}

TEST_F(PosixFileSystemTest, OpenFailuresByKind) {
  std::filesystem::create_directory("files.bbs");
  put_file("plain", "");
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
  EXPECT_TRUE(std::filesystem::is_directory("files.bbs"));
}

// Makes a file that nobody may write, the superuser included: read-only
// for other users, and immutable as well for the superuser, who may write
// a read-only file. The immutable flag comes off again at the end, so that
// the directory can be removed.
class UnwritableFile {
 public:
  explicit UnwritableFile(const char* name) : name_(name) {
    if (chmod(name, 0444) != 0) return;
    made_ = geteuid() != 0 || immutable_flag(true);
  }
  UnwritableFile(const UnwritableFile&) = delete;
  UnwritableFile& operator=(const UnwritableFile&) = delete;
  ~UnwritableFile() {
    if (made_ && geteuid() == 0) immutable_flag(false);
  }

  bool made() const { return made_; }

 private:
  bool immutable_flag(bool on) const {
    const int fd = open(name_, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
      done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  const char* name_;
  bool made_ = false;
};

TEST_F(PosixFileSystemTest, AnUnwritablePageKeepsItsContent) {
  put_file("FILES.HTM", "kept");
  const UnwritableFile unwritable("FILES.HTM");
  if (!unwritable.made()) GTEST_SKIP() << "this file system keeps no file from the superuser";
  const OpenResult opened = files_.open_existing("files.htm", AccessMode::kWriteOnly);
  EXPECT_EQ(opened.failure, FsFailure::kAccessDenied);
  if (opened.failure == FsFailure::kNone) files_.close(opened.handle);
  EXPECT_EQ(content_of("FILES.HTM"), "kept");
  EXPECT_EQ(entries(), std::set<std::string>{"FILES.HTM"});
}

// File offsets past 4 GiB: a sparse file read there and cut there.
TEST_F(PosixFileSystemTest, OffsetsPastFourGibibytes) {
  constexpr std::uint64_t kFar = (std::uint64_t{1} << 32) + 10;
  const int fd = ::open("big", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  if (pwrite(fd, "far", 3, static_cast<off_t>(kFar)) != 3) {
    ::close(fd);
    GTEST_SKIP() << "this file system holds no files past 4 GiB";
  }
  ::close(fd);
  const OpenResult reading = files_.open_existing("big", AccessMode::kReadOnly);
  ASSERT_EQ(reading.failure, FsFailure::kNone);
  char buffer[8] = {};
  const IoResult got = files_.read_at(reading.handle, kFar, buffer, sizeof buffer);
  files_.close(reading.handle);
  EXPECT_EQ(std::string(buffer, got.count), "far");

  const OpenResult writing = files_.open_existing("big", AccessMode::kWriteOnly);
  ASSERT_EQ(writing.failure, FsFailure::kNone);
  EXPECT_EQ(files_.set_length(writing.handle, kFar + 1), FsFailure::kNone);
  files_.close(writing.handle);
  EXPECT_EQ(std::filesystem::file_size(directory_.path() / "big"), kFar + 1);
}

// An offset or length past the largest file offset is refused, never
// wrapped round to one the file does have.
TEST_F(PosixFileSystemTest, OffsetsPastTheLargestFileOffsetAreRefused) {
  put_file("small", "abc");
  constexpr std::uint64_t kWrapsToZero = std::uint64_t{1} << 63;
  const OpenResult reading = files_.open_existing("small", AccessMode::kReadOnly);
  ASSERT_EQ(reading.failure, FsFailure::kNone);
  char buffer[8] = {};
  EXPECT_EQ(files_.read_at(reading.handle, kWrapsToZero, buffer, sizeof buffer).failure,
            FsFailure::kInvalidHandle);
  files_.close(reading.handle);

  const OpenResult writing = files_.open_existing("small", AccessMode::kWriteOnly);
  ASSERT_EQ(writing.failure, FsFailure::kNone);
  EXPECT_EQ(files_.set_length(writing.handle, kWrapsToZero), FsFailure::kDiskFull);
  files_.close(writing.handle);
  EXPECT_EQ(content_of("small"), "abc");
}

// A file size limit is a full disk, and the write reports the bytes that
// still went in. Run in a child, since the limit holds for the whole process.
TEST_F(PosixFileSystemTest, WriteOverTheFileSizeLimitTakesWhatFitsAndIsDiskFull) {
  const OpenResult opened = files_.create_file("files.htm");
  ASSERT_EQ(opened.failure, FsFailure::kNone);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{5, 5};
    setrlimit(RLIMIT_FSIZE, &limit);
    const IoResult first = files_.write(opened.handle, "abc");
    const IoResult second = files_.write(opened.handle, "defg");
    const bool as_expected = first.failure == FsFailure::kNone && first.count == 3 &&
                             second.failure == FsFailure::kDiskFull && second.count == 2;
    _exit(as_expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  files_.close(opened.handle);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(content_of("files.htm"), "abcde");
}

// Whether a lock like the one a run takes could be had on `name` now.
bool lockable(const char* name) {
  const int fd = ::open(name, O_RDONLY);
  const bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return locked;
}

// The page is held from its open for writing to its close, against another
// run's open (of any letter case, or its create when it too found no page)
// and a sysop's flock(1); the holder's page is left as it is, and readers
// are never kept out.
TEST_F(PosixFileSystemTest, PageIsHeldFromItsOpenToItsClose) {
  put_file("files.htm", "old page");
  const auto another_run_is_refused = [this] {
    for (const OpenResult& opened : {files_.open_existing("FILES.HTM", AccessMode::kWriteOnly),
                                     files_.create_file("files.htm")}) {
      EXPECT_EQ(opened.failure, FsFailure::kLocked);
      if (opened.failure == FsFailure::kNone) files_.close(opened.handle);
    }
  };
  const OpenResult page = files_.open_existing("files.htm", AccessMode::kWriteOnly);
  ASSERT_EQ(page.failure, FsFailure::kNone);
  another_run_is_refused();
  EXPECT_FALSE(lockable("files.htm"));
  EXPECT_EQ(read_through("files.htm"), "old page");
  files_.close(page.handle);
  EXPECT_TRUE(lockable("files.htm"));

  const int script = ::open("files.htm", O_RDONLY);
  ASSERT_EQ(flock(script, LOCK_EX | LOCK_NB), 0);
  another_run_is_refused();
  ::close(script);
  EXPECT_EQ(content_of("files.htm"), "old page");
}

// Two runs that both found no page: the later create opens the file the
// other made as it is (the channels empty it once they know it is none of
// the inputs) and holds it.
TEST_F(PosixFileSystemTest, CreateTakesAPageThatAppearedMeanwhile) {
  put_file("files.htm", "the other run's page");
  const OpenResult created = files_.create_file("files.htm");
  ASSERT_EQ(created.failure, FsFailure::kNone);
  EXPECT_EQ(content_of("files.htm"), "the other run's page");
  EXPECT_FALSE(lockable("files.htm"));
  files_.close(created.handle);
}

// A run with standard input closed: the first file it opens gets
// descriptor 0, which is a descriptor like any other and is closed again,
// also by an open that fails after it had the file (a directory).
TEST_F(PosixFileSystemTest, DescriptorZeroIsAnOpenFile) {
  put_file("files.bbs", "listing");
  std::filesystem::create_directory("config.dat");
  const auto descriptor_zero_free = [] {
    return fcntl(STDIN_FILENO, F_GETFD) < 0 && errno == EBADF;
  };
  const int saved_input = dup(STDIN_FILENO);
  ASSERT_GE(saved_input, 0);
  ::close(STDIN_FILENO);
  const OpenResult opened = files_.open_existing("files.bbs", AccessMode::kReadOnly);
  char buffer[16] = {};
  const IoResult got = files_.read_at(opened.handle, 0, buffer, sizeof buffer);
  files_.close(opened.handle);
  const bool closed = descriptor_zero_free();
  const OpenResult refused = files_.open_existing("config.dat", AccessMode::kReadOnly);
  const bool closed_after_refusal = descriptor_zero_free();
  dup2(saved_input, STDIN_FILENO);
  ::close(saved_input);
  EXPECT_EQ(opened.failure, FsFailure::kNone);
  EXPECT_EQ(std::string(buffer, got.count), "listing");
  EXPECT_TRUE(closed);
  EXPECT_EQ(refused.failure, FsFailure::kAccessDenied);
  EXPECT_TRUE(closed_after_refusal);
}

// No open waits on a FIFO, whichever end nobody holds, nor on a device:
// each is refused as no regular file before it is opened for its data.
// Run in a child that an alarm ends, so an open that waits fails the test
// instead of hanging it.
TEST_F(PosixFileSystemTest, OnlyARegularFileIsOpenedAndNoOpenWaits) {
  ASSERT_EQ(mkfifo("files.bbs", 0600), 0);
  ASSERT_EQ(mkfifo("files.htm", 0600), 0);
  std::filesystem::create_symlink("/dev/null", "config.dat");
  int results[2] = {};
  ASSERT_EQ(pipe(results), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);
    const FsFailure kinds[] = {
        files_.open_existing("files.bbs", AccessMode::kReadOnly).failure,
        files_.open_existing("files.htm", AccessMode::kWriteOnly).failure,
        files_.create_file("files.htm").failure,
        files_.open_existing("config.dat", AccessMode::kReadOnly).failure,
        files_.open_existing("config.dat", AccessMode::kWriteOnly).failure,
    };
    _exit(::write(results[1], kinds, sizeof kinds) == sizeof kinds ? 0 : 1);
  }
  ::close(results[1]);
  FsFailure kinds[5] = {};
  const ssize_t got = ::read(results[0], kinds, sizeof kinds);
  ::close(results[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "an open waited";
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof kinds));
  for (const FsFailure kind : kinds) EXPECT_EQ(kind, FsFailure::kNotRegularFile);
}

// The holder of a lease on the page, as a file server takes on files it
// serves, is asked to let go when the page is opened; the open waits for
// that as a blocking open would, and the descriptor it gives stays
// non-blocking, so that no read waits. The lease holder is a child that
// lets go as soon as it is asked.
int leased_descriptor = -1;
void let_go_of_the_lease(int /*signal*/) { fcntl(leased_descriptor, F_SETLEASE, F_UNLCK); }

TEST_F(PosixFileSystemTest, AnOpenWaitsForALeaseToBeLetGo) {
  put_file("files.htm", "served page");
  int ready[2] = {};
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    alarm(10);
    signal(SIGIO, let_go_of_the_lease);
    leased_descriptor = ::open("files.htm", O_RDONLY);
    const char taken = fcntl(leased_descriptor, F_SETLEASE, F_RDLCK) == 0 ? 'y' : 'n';
    if (::write(ready[1], &taken, 1) != 1) _exit(1);
    for (;;) pause();
  }
  ::close(ready[1]);
  char taken = 0;
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  ::close(ready[0]);
  const OpenResult page =
      taken == 'y' ? files_.open_existing("files.htm", AccessMode::kWriteOnly) : OpenResult{};
  const int flags = page.failure == FsFailure::kNone
                        ? fcntl(static_cast<int>(page.handle.native()), F_GETFL)
                        : -1;
  if (page.failure == FsFailure::kNone) files_.close(page.handle);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  if (taken != 'y') GTEST_SKIP() << "this file system takes no leases";
  EXPECT_EQ(page.failure, FsFailure::kNone);
  EXPECT_NE(flags & O_NONBLOCK, 0);
}

// Links among the sysop's own files: a target is found from the directory
// its link stands in, a chain of links is followed to its end, a link
// that leads nowhere makes the page where it points, and a loop ends.
// Only links count towards the kernel's 40, not the folders a path goes
// through: a chain of `links` links in "board", the last one to
// "sub/target", which a link to its first makes one longer.
std::string chain_of_links(const std::string& name, int links) {
  for (int i = 1; i < links; ++i) {
    std::filesystem::create_symlink(name + std::to_string(i),
                                    "board/" + name + std::to_string(i - 1));
  }
  std::filesystem::create_symlink("sub/target", "board/" + name + std::to_string(links - 1));
  return name + "0";
}

TEST_F(PosixFileSystemTest, OwnLinksAreFollowedToTheirEnd) {
  std::filesystem::create_directories("board/sub");
  put_file("board/sub/target", "found");
  put_file("absolute", "absolute");
  std::string deep = "deep";
  for (int i = 0; i < 45; ++i) deep += "/d";
  std::filesystem::create_directories("board/" + deep);
  put_file("board/" + deep + "/list.bbs", "deep");
  const std::string forty = chain_of_links("forty-", 39);
  const std::string forty_one = chain_of_links("forty-one-", 40);
  const struct {
    const char* what;
    const char* link;
    std::string target;
    std::optional<std::string> content;  // none: kPathNotFound
  } cases[] = {
      {"relative to the link", "board/files.bbs", "sub/target", "found"},
      {"absolute", "board/config.dat", (directory_.path() / "absolute").string(), "absolute"},
      {"a chain through a directory", "board/FILES.BBS", "sub/next", "found"},
      {"up and down again", "board/up", "../board/sub/../sub/target", "found"},
      {"a file taken for a directory", "board/through-file", "sub/target/more", std::nullopt},
      {"a loop", "board/loop", "loop", std::nullopt},
      {"45 folders deep", "board/deep-link", deep + "/list.bbs", "deep"},
      {"the 40th link", "board/forty", forty, "found"},
      {"the 41st link", "board/forty-one", forty_one, std::nullopt},
  };
  std::filesystem::create_symlink("target", "board/sub/next");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_symlink(c.target, c.link);
    const OpenResult opened = files_.open_existing(c.link, AccessMode::kReadOnly);
    if (!c.content) {
      EXPECT_EQ(opened.failure, FsFailure::kPathNotFound);
      continue;
    }
    ASSERT_EQ(opened.failure, FsFailure::kNone);
    char buffer[16] = {};
    const IoResult got = files_.read_at(opened.handle, 0, buffer, sizeof buffer);
    files_.close(opened.handle);
    EXPECT_EQ(std::string(buffer, got.count), *c.content);
  }
  std::filesystem::create_symlink("sub/new-page", "board/files.htm");
  const OpenResult created = files_.create_file("board/files.htm");
  ASSERT_EQ(created.failure, FsFailure::kNone);
  files_.close(created.handle);
  EXPECT_TRUE(std::filesystem::is_regular_file("board/sub/new-page"));
}

// As the kernel does, an open follows 40 links and no more, however many
// names the path and the links' targets have.
TEST_F(PosixFileSystemTest, FortyLinksAreFollowedAndNoMore) {
  put_file("target", "found");
  // Ninety names: "./../<this directory>/" thirty times, then the file.
  const std::string here = "./../" + directory_.path().filename().string() + "/";
  std::string deep;
  for (int name = 0; name < 30; ++name) deep += here;
  std::filesystem::create_symlink(deep + "target", "link0");
  for (int link = 1; link <= 40; ++link) {
    std::filesystem::create_symlink("link" + std::to_string(link - 1),
                                    "link" + std::to_string(link));
  }
  const auto opened_through = [this](const std::string& name) {
    const OpenResult opened = files_.open_existing(name, AccessMode::kReadOnly);
    if (opened.failure == FsFailure::kNone) files_.close(opened.handle);
    return opened.failure;
  };
  EXPECT_EQ(opened_through("link39"), FsFailure::kNone);  // 40 links
  EXPECT_EQ(opened_through("link40"), FsFailure::kPathNotFound);
}

// Whose link is followed: the running user's, or one that belongs to the
// directory's owner; any other is refused before anything is read, emptied
// or created through it, also at the end of a chain. A link not of the
// running user leads only through links of its owner or of the running
// user, and only to an existing file of its owner: one to another's file
// is refused, and none is made through it. The first link stands in the
// board, the one it points to in a folder "next" of the board. Owners
// other than the running user can be set by the superuser only.
TEST_F(PosixFileSystemTest, ALinkIsFollowedOnlyWhenItsOwnerIsTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can give a link to another user";
  constexpr uid_t kOther = 65534;
  constexpr uid_t kThird = 65533;
  constexpr gid_t kSameGroup = static_cast<gid_t>(-1);
  const uid_t self = geteuid();
  const struct {
    const char* what;
    uid_t link_owner;
    uid_t directory_owner;
    uid_t next_owner;         // of the folder the second link stands in
    uid_t second_link_owner;  // of the link the first one points to
    uid_t victim_owner;
    bool followed;  // to the existing file
    bool created;   // through a link to none
  } cases[] = {
      {"the user's own link", self, self, self, self, kOther, true, true},
      {"another user's link", kOther, self, self, self, kOther, false, false},
      {"the directory owner's link to its own file", kOther, kOther, kOther, kOther, kOther, true,
       false},
      {"the directory owner's link to root's file", kOther, kOther, kOther, kOther, self, false,
       false},
      {"a third user's link in another's directory", kThird, kOther, kOther, kOther, kThird, false,
       false},
      {"another user's link at the end of a chain", self, self, self, kOther, kOther, false, false},
      {"the directory owner's link through a third user's link in the third user's folder", kOther,
       kOther, kThird, kThird, kOther, false, false},
      {"the directory owner's link through the running user's link", kOther, kOther, kOther, self,
       kOther, true, false},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path board = directory_.path() / ("board" + std::to_string(++run));
    const std::filesystem::path next = board / "next";
    const std::filesystem::path victim = directory_.path() / ("victim" + std::to_string(run));
    const std::filesystem::path missing = directory_.path() / ("missing" + std::to_string(run));
    std::filesystem::create_directories(next);
    put_file(victim.string(), "precious");
    ASSERT_EQ(chown(victim.c_str(), c.victim_owner, kSameGroup), 0);
    std::filesystem::create_symlink(victim, next / "second");
    std::filesystem::create_symlink(missing, next / "second-missing");
    ASSERT_EQ(lchown((next / "second").c_str(), c.second_link_owner, kSameGroup), 0);
    ASSERT_EQ(lchown((next / "second-missing").c_str(), c.second_link_owner, kSameGroup), 0);
    for (const char* name : {"files.bbs", "FILES.HTM"}) {
      std::filesystem::create_symlink("next/second", board / name);
      ASSERT_EQ(lchown((board / name).c_str(), c.link_owner, kSameGroup), 0);
    }
    std::filesystem::create_symlink("next/second-missing", board / "files.htm");
    ASSERT_EQ(lchown((board / "files.htm").c_str(), c.link_owner, kSameGroup), 0);
    ASSERT_EQ(chown(next.c_str(), c.next_owner, kSameGroup), 0);
    ASSERT_EQ(chown(board.c_str(), c.directory_owner, kSameGroup), 0);
    std::filesystem::current_path(board);

    const OpenResult read = files_.open_existing("files.bbs", AccessMode::kReadOnly);
    const OpenResult written = files_.open_existing("FILES.HTM", AccessMode::kWriteOnly);
    const OpenResult created = files_.create_file("files.htm");
    const FsFailure to_existing = c.followed ? FsFailure::kNone : FsFailure::kAccessDenied;
    EXPECT_EQ(read.failure, to_existing);
    EXPECT_EQ(written.failure, to_existing);
    EXPECT_EQ(created.failure, c.created ? FsFailure::kNone : FsFailure::kAccessDenied);
    for (const OpenResult& result : {read, written, created}) {
      EXPECT_EQ(result.refusal.empty(), result.failure == FsFailure::kNone) << result.refusal;
      if (result.failure == FsFailure::kNone) files_.close(result.handle);
    }
    std::filesystem::current_path(directory_.path());
    EXPECT_EQ(content_of(victim.string()), "precious");
    EXPECT_EQ(std::filesystem::exists(missing), c.created);
  }
}

// In a folder that takes uploads (sticky, and others may write it) a file
// is used only when it is the running user's or the folder's owner's; a
// folder that is only one of the two is no upload folder.
TEST_F(PosixFileSystemTest, AnUploadersFileIsRefusedOnlyInAnUploadFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user";
  constexpr uid_t kUploader = 65534;
  const struct {
    mode_t folder_mode;
    FsFailure failure;
  } cases[] = {
      {01777, FsFailure::kAccessDenied}, {01770, FsFailure::kAccessDenied},
      {00777, FsFailure::kNone},         {00775, FsFailure::kNone},
      {01755, FsFailure::kNone},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.folder_mode));
    const std::string folder = "folder" + std::to_string(++run);
    std::filesystem::create_directory(folder);
    put_file(folder + "/files.bbs", "uploaded");
    ASSERT_EQ(chown((folder + "/files.bbs").c_str(), kUploader, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folder_mode), 0);
    const OpenResult opened = files_.open_existing(folder + "/files.bbs", AccessMode::kReadOnly);
    EXPECT_EQ(opened.failure, c.failure);
    if (opened.failure == FsFailure::kNone) files_.close(opened.handle);
  }
}

// The words of each refusal name whose link or file it was.
TEST_F(PosixFileSystemTest, ARefusalSaysWhoseLinkOrFileItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user";
  constexpr gid_t kSameGroup = static_cast<gid_t>(-1);
  std::filesystem::create_directory("board");
  put_file("root-file", "secret");
  std::filesystem::create_symlink(directory_.path() / "root-file", "board/files.bbs");
  std::filesystem::create_symlink(directory_.path() / "none", "board/files.htm");
  ASSERT_EQ(lchown("board/files.bbs", 65534, kSameGroup), 0);
  ASSERT_EQ(lchown("board/files.htm", 65534, kSameGroup), 0);
  ASSERT_EQ(chown("board", 65534, kSameGroup), 0);
  std::filesystem::current_path("board");
  const OpenResult read = files_.open_existing("files.bbs", AccessMode::kReadOnly);
  const OpenResult created = files_.create_file("files.htm");
  std::filesystem::current_path(directory_.path());
  EXPECT_EQ(read.refusal, "a link of user 65534 leads to no file of its owner's");
  EXPECT_EQ(created.refusal, "a link of user 65534 leads to no file of its owner's");
}

// Whatever another account's link leads to, when it is not a regular file
// of that account's, the refusal is one and the same: the words tell the
// account nothing of files and folders it may not see.
TEST_F(PosixFileSystemTest, AStrangersLinkGetsOneAnswerWhateverItLeadsTo) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user";
  constexpr uid_t kAccount = 65534;
  constexpr gid_t kSameGroup = static_cast<gid_t>(-1);
  std::filesystem::create_directories("board");
  std::filesystem::create_directories("root-only/folder");
  put_file("root-only/file", "secret");
  put_file("root-only/plain", "x");
  ASSERT_EQ(mkfifo("root-only/fifo", 0600), 0);
  put_file("board/own", "own");
  ASSERT_EQ(chown("board/own", kAccount, kSameGroup), 0);
  std::filesystem::create_symlink(directory_.path() / "root-only/file", "root-only/root-link");
  ASSERT_EQ(chown("board", kAccount, kSameGroup), 0);
  const std::filesystem::path root_only = directory_.path() / "root-only";
  const struct {
    const char* what;
    std::filesystem::path target;
  } cases[] = {
      {"a file of root's", root_only / "file"},
      {"no file", root_only / "none"},
      {"a folder", root_only / "folder"},
      {"a FIFO", root_only / "fifo"},
      {"a way through a file", root_only / "plain/more"},
      {"a way through no folder", root_only / "none/more"},
      {"a link of root's", root_only / "root-link"},
      {"a FIFO of its own", "own-fifo"},
  };
  ASSERT_EQ(mkfifo("board/own-fifo", 0600), 0);
  ASSERT_EQ(chown("board/own-fifo", kAccount, kSameGroup), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove("board/files.bbs");
    std::filesystem::create_symlink(c.target, "board/files.bbs");
    ASSERT_EQ(lchown("board/files.bbs", kAccount, kSameGroup), 0);
    const OpenResult read = files_.open_existing("board/files.bbs", AccessMode::kReadOnly);
    EXPECT_EQ(read.failure, FsFailure::kAccessDenied);
    EXPECT_EQ(read.refusal, "a link of user 65534 leads to no file of its owner's");
  }
  std::filesystem::remove("board/files.bbs");
  std::filesystem::create_symlink("own", "board/files.bbs");
  ASSERT_EQ(lchown("board/files.bbs", kAccount, kSameGroup), 0);
  EXPECT_EQ(read_through("board/files.bbs"), "own");
}

// Descriptors running short behind another account's link are told as
// such, not as the one answer: a shortage says nothing of the files.
TEST_F(PosixFileSystemTest, AShortageBehindAStrangersLinkIsToldAsOne) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user";
  constexpr uid_t kAccount = 65534;
  constexpr gid_t kSameGroup = static_cast<gid_t>(-1);
  std::filesystem::create_directories("board/lists/a/b/c");
  put_file("board/lists/a/b/c/dos.bbs", "own");
  ASSERT_EQ(chown("board/lists/a/b/c/dos.bbs", kAccount, kSameGroup), 0);
  std::filesystem::create_symlink("lists/a/b/c/dos.bbs", "board/files.bbs");
  ASSERT_EQ(lchown("board/files.bbs", kAccount, kSameGroup), 0);
  ASSERT_EQ(chown("board", kAccount, kSameGroup), 0);
  ASSERT_EQ(read_through("board/files.bbs"), "own");  // /proc is held from here on
  struct rlimit usual {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &usual), 0);
  const int lowest_free = dup(0);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  std::set<FsFailure> failures;
  for (int room = 0; room <= 8; ++room) {
    struct rlimit tight = usual;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free + room);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const OpenResult opened = files_.open_existing("board/files.bbs", AccessMode::kReadOnly);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &usual), 0);
    failures.insert(opened.failure);
    if (opened.failure == FsFailure::kNone) files_.close(opened.handle);
  }
  EXPECT_EQ(failures, (std::set<FsFailure>{FsFailure::kNone, FsFailure::kTooManyOpenFiles}));
}

// A dangling link found for the page under another letter case is the
// page's name: the page is made through it by the link rules (the running
// user's own link makes its target; another account's makes nothing), and
// never as a second page beside it.
TEST_F(PosixFileSystemTest, ADanglingPageLinkOfAnyLetterCaseIsThePage) {
  std::filesystem::create_symlink("made-here", "FILES.HTM");
  const OpenResult created = files_.create_file("files.htm");
  ASSERT_EQ(created.failure, FsFailure::kNone);
  EXPECT_EQ(created.name, "FILES.HTM");
  files_.close(created.handle);
  EXPECT_EQ(entries(), (std::set<std::string>{"FILES.HTM", "made-here"}));
  if (geteuid() != 0) return;
  std::filesystem::create_directory("board");
  std::filesystem::create_symlink(directory_.path() / "none", "board/Files.Htm");
  ASSERT_EQ(lchown("board/Files.Htm", 65534, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chown("board", 65534, static_cast<gid_t>(-1)), 0);
  std::filesystem::current_path("board");
  const OpenResult refused = files_.create_file("files.htm");
  std::filesystem::current_path(directory_.path());
  EXPECT_EQ(refused.failure, FsFailure::kAccessDenied);
  EXPECT_FALSE(std::filesystem::exists("board/files.htm"));
  EXPECT_FALSE(std::filesystem::exists(directory_.path() / "none"));
}

// A page that a root run makes in another account's directory is that
// account's, in the directory's group; one it finds keeps its owner.
TEST_F(PosixFileSystemTest, APageMadeInAnotherAccountsDirectoryIsGivenToIt) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file to another user";
  std::filesystem::create_directory("board");
  ASSERT_EQ(chown("board", 65534, 65533), 0);
  put_file("board/FILES.HTM", "");
  const OpenResult found = files_.open_existing("board/FILES.HTM", AccessMode::kWriteOnly);
  ASSERT_EQ(found.failure, FsFailure::kNone);
  files_.close(found.handle);
  const OpenResult created = files_.create_file("board/files.htm");
  ASSERT_EQ(created.failure, FsFailure::kNone);
  files_.close(created.handle);
  struct stat made = {};
  struct stat kept = {};
  ASSERT_EQ(stat("board/files.htm", &made), 0);
  ASSERT_EQ(stat("board/FILES.HTM", &kept), 0);
  EXPECT_EQ(made.st_uid, 65534u);
  EXPECT_EQ(made.st_gid, 65533u);
  EXPECT_EQ(kept.st_uid, 0u);
}

// Two names of one file have one identity; the close of a file that took
// every write is no failure.
TEST_F(PosixFileSystemTest, TwoNamesOfOneFileHaveOneIdentity) {
  put_file("files.bbs", "listing");
  std::filesystem::create_symlink("files.bbs", "other-name");
  put_file("config.dat", "settings");
  const OpenResult first = files_.open_existing("files.bbs", AccessMode::kReadOnly);
  const OpenResult second = files_.open_existing("other-name", AccessMode::kWriteOnly);
  const OpenResult third = files_.open_existing("config.dat", AccessMode::kReadOnly);
  ASSERT_EQ(first.failure, FsFailure::kNone);
  ASSERT_EQ(second.failure, FsFailure::kNone);
  ASSERT_EQ(third.failure, FsFailure::kNone);
  const IdentityResult a = files_.identity_of(first.handle);
  const IdentityResult b = files_.identity_of(second.handle);
  const IdentityResult c = files_.identity_of(third.handle);
  EXPECT_EQ(a.failure, FsFailure::kNone);
  EXPECT_EQ(a.identity, b.identity);
  EXPECT_FALSE(a.identity == c.identity);
  for (const OpenResult& opened : {first, second, third}) {
    EXPECT_EQ(files_.close_checked(opened.handle), FsFailure::kNone);
  }
}

}  // namespace
}  // namespace varnock
