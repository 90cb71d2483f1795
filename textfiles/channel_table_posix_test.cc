// The channels over the real file system, in a fresh directory of their own:
// how names are found whatever their letter case, and how the page is opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "errors/run_time_error.h"
#include "platform/posix_file_system.h"
#include "testing/error_of.h"
#include "testing/scoped_temp_dir.h"
#include "textfiles/channel_table.h"
#include "textfiles/line_reader.h"
#include "textfiles/line_writer.h"

namespace varnock {
namespace {

namespace fs = std::filesystem;

// The error number a run reports for each errno the system can give.
TEST(FailureForErrnoTest, EveryErrnoGivesItsErrorNumber) {
  const struct {
    int error;
    int number;
  } cases[] = {
      {ENOENT, 53}, {ENOTDIR, 76}, {ELOOP, 76},  {ENAMETOOLONG, 76}, {EMFILE, 67},
      {ENFILE, 67}, {EACCES, 70},  {EPERM, 70},  {EROFS, 70},        {ETXTBSY, 70},
      {EISDIR, 70}, {EBUSY, 70},   {ENOMEM, 7},  {ENOSPC, 61},       {EDQUOT, 61},
      {EFBIG, 61},  {EIO, 72},     {ENXIO, 68},  {ENODEV, 68},       {EBADF, 51},
      {EINVAL, 51}, {EEXIST, 75},  {EAGAIN, 75}, {ENOSYS, 75},       {EXDEV, 75},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_of(error_for_os_failure(failure_for_errno(c.error))), c.number)
        << std::strerror(c.error);
  }
  EXPECT_EQ(failure_for_errno(0), FsFailure::kNone);
}

// Runs each case in a new empty current directory.
class PosixChannelTest : public ::testing::Test {
 protected:
  static std::set<std::string> entries() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(".")) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  ScopedTempDir directory_;  // first: the files are those of this directory
  PosixFileSystem file_system_;
};

TEST_F(PosixChannelTest, FindsTheListingWhateverItsLetterCase) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // each holds its own name as a line
    std::vector<std::string> directories;
    std::optional<std::string> opened;
    std::optional<int> error;
  };
  const Case cases[] = {
      {"as spelled", {"files.bbs"}, {}, "files.bbs", std::nullopt},
      {"upper case", {"FILES.BBS"}, {}, "FILES.BBS", std::nullopt},
      {"as spelled is preferred", {"FILES.BBS", "files.bbs"}, {}, "files.bbs", std::nullopt},
      {"none", {"files.bb", "files.bbs.txt"}, {}, std::nullopt, 53},
      {"a directory as spelled", {}, {"files.bbs"}, std::nullopt, 70},
      {"a directory in other case", {}, {"FILES.BBS"}, std::nullopt, 70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : c.files) put_file(name, name + "\r\n");
    for (const std::string& name : c.directories) fs::create_directory(name);
    ChannelTable table(file_system_);
    EXPECT_EQ(error_of([&] { table.open_channel("files.bbs", 1, ChannelMode::Input, 128); }),
              c.error);
    if (c.opened) {
      std::string line;
      read_line(table, 1, line);
      EXPECT_EQ(line, *c.opened);
    }
    table.close_all_channels();
    for (const auto& entry : fs::directory_iterator(".")) fs::remove_all(entry.path());
  }
}

TEST_F(PosixChannelTest, EmptiesAnExistingPageOfAnyLetterCase) {
  for (const std::string name : {"files.htm", "FILES.HTM", "Files.Htm"}) {
    SCOPED_TRACE(name);
    put_file(name, "an old page that is longer than the new one\r\n");
    ChannelTable table(file_system_);
    table.open_channel("files.htm", 2, ChannelMode::Output, 128);
    EXPECT_EQ(content_of(name), "");
    write_text(table, 2, "<html>");
    end_line(table, 2);
    table.close_channel(2);
    EXPECT_EQ(content_of(name), "<html>\r\n");
    EXPECT_EQ(entries(), std::set<std::string>{name});
    fs::remove(name);
  }
}

TEST_F(PosixChannelTest, CreatesAMissingPageInLowerCase) {
  ChannelTable table(file_system_);
  table.open_channel("files.htm", 2, ChannelMode::Output, 128);
  EXPECT_EQ(entries(), std::set<std::string>{"files.htm"});
  write_text(table, 2, std::string(300, 'w'));
  table.close_channel(2);
  EXPECT_EQ(content_of("files.htm"), std::string(300, 'w'));
}

TEST_F(PosixChannelTest, ADirectoryIsNoPage) {
  fs::create_directory("files.htm");
  ChannelTable table(file_system_);
  EXPECT_EQ(error_of([&] { table.open_channel("files.htm", 2, ChannelMode::Output, 128); }), 70);
  EXPECT_EQ(table.find_channel(2), nullptr);
  EXPECT_TRUE(fs::is_directory("files.htm"));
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
    close(fd);
    return done;
  }

  const char* name_;
  bool made_ = false;
};

TEST_F(PosixChannelTest, AnUnwritablePageKeepsItsContent) {
  put_file("FILES.HTM", "kept");
  ChannelTable table(file_system_);
  const UnwritableFile unwritable("FILES.HTM");
  if (!unwritable.made()) GTEST_SKIP() << "this file system keeps no file from the superuser";
  EXPECT_EQ(error_of([&] { table.open_channel("files.htm", 2, ChannelMode::Output, 128); }), 70);
  EXPECT_EQ(content_of("FILES.HTM"), "kept");
  EXPECT_EQ(entries(), std::set<std::string>{"FILES.HTM"});
}

}  // namespace
}  // namespace varnock
