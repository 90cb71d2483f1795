/*
 * Checks how the channel table opens, names and closes numbered text files, with an in-memory file
 * system in place of a disk. The double keeps file contents and a record of the calls made to it,
 * so a test can compare what was asked for with what became of the data. Its record grows until a
 * test clears it, so an expected list of events starts at the last clear. Faults are switched on
 * in the double, often only after some files are open, so that they hit just the step under test.
 * error_of turns a raised error into its number, or into an empty optional when nothing was
 * raised.
 */
#include "textfiles/channel_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "errors/run_time_error.h"
#include "testing/error_of.h"
#include "testing/memory_file_system.h"
#include "testing/memory_reader.h"
#include "textfiles/line_writer.h"

namespace varnock {
namespace {

TEST(CheckedFileNameTest, KeepsTheFirst255CharactersAndRefusesWildcards) {
  struct Case {
    const char* what;
    std::string name;
    std::optional<std::string> used;  // none: refused with 64
  };
  // 250 + 5 + 45 makes 300 characters. The five different letters end exactly at the 255th, so a
  // cut one short would end in "e" and a cut one too long in "g".
  const std::string long_name = std::string(250, 'a') + "bcdef" + std::string(45, 'g');
  // The cut comes before the wildcard check: a star in place 256 is dropped and the name accepted.
  // The nine-byte name holds the characters that border A to Z and a to z in ASCII, plus two bytes
  // above 127, which any change of letter case or character set would be likely to alter.
  const Case cases[] = {
      {"as spelled", "Files.Htm", "Files.Htm"},
      {"every byte kept", std::string("\xE9z@[`{0_\x80", 9), std::string("\xE9z@[`{0_\x80", 9)},
      {"300 characters", long_name, std::string(250, 'a') + "bcdef"},
      {"wildcard past the cut", std::string(255, 'x') + "*", std::string(255, 'x')},
      {"empty", "", std::nullopt},
      {"star", "*.bbs", std::nullopt},
      {"question mark", "file?.bbs", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Stays empty when checked_file_name raises, since the assignment is then never reached. One
    // comparison with c.used therefore covers both outcomes.
    std::optional<std::string> used;
    const std::optional<int> error = error_of([&] { used = checked_file_name(c.name); });
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(error, c.used ? std::nullopt : std::optional<int>(64));
  }
}

// The listing is open for reading on 1 before each case.
class ChannelTableTest : public ::testing::Test {
 protected:
  // The open itself reaches the file system, so its events and reads are cleared afterwards;
  // otherwise every expected list would have to begin with them.
  void SetUp() override {
    fs_.files["files.bbs"] = "FOO.ZIP      A file\r\n";
    fs_.files["files.htm"] = "old page";
    table_.open_channel("files.bbs", 1, ChannelMode::Input);
    fs_.events.clear();
    fs_.reads.clear();
  }

  // Must be declared before table_. Members are destroyed in reverse order, and the table closes
  // its open files through this object when it goes.
  MemoryFileSystem fs_;
  ChannelTable table_{fs_};
};

struct OpenFailureCase {
  const char* what;
  std::string name;
  std::int16_t number;
  ChannelMode mode;
  // Applied once the listing is open on 1, so it can only affect the open under test.
  std::function<void(MemoryFileSystem&)> fault;
  int error;
  std::vector<std::string> events;  // what reached the file system
};

// The name is checked first (64), then the number (55), and only then is the file system asked.
// The first six rows therefore expect no events, and "*" on the open number 1 gives 64, not 55.
TEST_F(ChannelTableTest, OpenChecksInOrderAndLeavesTheNumberUnopened) {
  const auto none = [](MemoryFileSystem&) {};
  // With max_open_files at 1 the listing already holds the only handle, so the next open gets 67.
  // Where a later step fails, as in the rows for the first block and for emptying the page, the
  // expected events end in a close: the file was already open and its handle must be given back.
  const OpenFailureCase cases[] = {
      {"empty name", "", 2, ChannelMode::Output, none, 64, {}},
      {"star", "*.htm", 2, ChannelMode::Output, none, 64, {}},
      {"question mark", "files.h?m", 2, ChannelMode::Input, none, 64, {}},
      {"bad name before open number", "*", 1, ChannelMode::Input, none, 64, {}},
      {"number open for reading", "files.htm", 1, ChannelMode::Output, none, 55, {}},
      {"number open, same name", "files.bbs", 1, ChannelMode::Input, none, 55, {}},
      {"missing input file",
       "config.dat",
       3,
       ChannelMode::Input,
       none,
       53,
       {"open-read config.dat"}},
      {"input path not found",
       "files.bbs",
       3,
       ChannelMode::Input,
       [](MemoryFileSystem& fs) { fs.open_fails["files.bbs"] = FsFailure::kPathNotFound; },
       76,
       {"open-read files.bbs"}},
      {"no handle left",
       "files.bbs",
       3,
       ChannelMode::Input,
       [](MemoryFileSystem& fs) { fs.max_open_files = 1; },
       67,
       {"open-read files.bbs"}},
      {"first block unreadable",
       "files.bbs",
       3,
       ChannelMode::Input,
       [](MemoryFileSystem& fs) { fs.read_fails_from = 0; },
       72,
       {"open-read files.bbs", "close files.bbs"}},
      {"read-only page",
       "files.htm",
       2,
       ChannelMode::Output,
       [](MemoryFileSystem& fs) { fs.open_fails["files.htm"] = FsFailure::kAccessDenied; },
       70,
       {"open-write files.htm"}},
      {"page cannot be created",
       "new.htm",
       2,
       ChannelMode::Output,
       [](MemoryFileSystem& fs) { fs.create_fails = FsFailure::kAccessDenied; },
       70,
       {"open-write new.htm", "create new.htm"}},
      {"page cannot be emptied",
       "files.htm",
       2,
       ChannelMode::Output,
       [](MemoryFileSystem& fs) { fs.set_length_fails = FsFailure::kMediumError; },
       72,
       {"open-write files.htm", "set-length files.htm 0", "close files.htm"}},
  };
  for (const OpenFailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row builds its own file system and table instead of using the fixture's, because a
    // fault stays set and would leak into the next row.
    MemoryFileSystem fs;
    fs.files = {{"files.bbs", "FOO.ZIP      A file\r\n"}, {"files.htm", "old page"}};
    ChannelTable table(fs);
    table.open_channel("files.bbs", 1, ChannelMode::Input);
    fs.events.clear();
    c.fault(fs);
    EXPECT_EQ(error_of([&] { table.open_channel(c.name, c.number, c.mode); }), c.error);
    EXPECT_EQ(fs.events, c.events);
    // The one handle is the listing's; a higher count would mean that the failed open kept its
    // own.
    EXPECT_EQ(fs.open_handle_count(), 1u);
    EXPECT_EQ(fs.files["files.htm"], "old page");
    if (c.number == 1) {
      // The channel that was open before stays as it was.
      ASSERT_NE(table.find_channel(1), nullptr);
      EXPECT_EQ(table.find_channel(1)->mode, ChannelMode::Input);
    } else {
      EXPECT_EQ(table.find_channel(c.number), nullptr);
    }
  }
}

// An input open reads exactly one block, from offset 0, even when the file is empty. A file of
// kInputBlockSize + 9 bytes fills the buffer and leaves 9 bytes for a later read.
TEST_F(ChannelTableTest, InputOpenReadsTheFirstBlock) {
  struct Case {
    const char* what;
    std::string content;
    std::size_t fill;
  };
  const Case cases[] = {
      {"empty file", "", 0},
      {"short file", "T\r\nS\r\n", 6},
      {"file of more than a block", std::string(kInputBlockSize + 9, 'x'), kInputBlockSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryReader reader;
    reader.open(c.content, "config.dat", 3);
    const MemoryFileSystem& fs = reader.files;
    const FileChannel* channel = reader.table.find_channel(3);
    ASSERT_NE(channel, nullptr);
    // Has to be an ASSERT, since the next line indexes the first read.
    ASSERT_EQ(fs.reads.size(), 1u);
    EXPECT_EQ(fs.reads[0].offset, 0u);
    EXPECT_EQ(channel->buffer_fill, c.fill);
    EXPECT_EQ(std::string(channel->buffer.get(), channel->buffer_fill),
              c.content.substr(0, c.fill));
    EXPECT_EQ(channel->position, 0u);
    // Still 0 although a block has been read: after the open of the 6-byte file, buffer_fill is 6
    // while position and file_offset are both 0.
    EXPECT_EQ(channel->file_offset, 0u);
  }
}

// Before and after hold the whole directory, so a second page created beside the first would show
// up as an extra entry.
struct PageOpenCase {
  const char* what;
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> after;
  std::vector<std::string> events;
};

// The table first tries to open an existing page, creates one only when none is found, and sets
// the length to 0 in both cases. The open event carries the spelling asked for, the set-length
// event the spelling found, which is how the FILES.HTM row shows that the existing file was used.
TEST(ChannelTablePageOpenTest, EmptiesThePageOrCreatesIt) {
  const PageOpenCase cases[] = {
      {"page with content is emptied",
       {{"files.htm", "old page"}},
       {{"files.htm", ""}},
       {"open-write files.htm", "set-length files.htm 0"}},
      {"page in other letter case is emptied, not doubled",
       {{"FILES.HTM", "old page"}},
       {{"FILES.HTM", ""}},
       {"open-write files.htm", "set-length FILES.HTM 0"}},
      {"missing page is created in lower case",
       {{"files.bbs", "x"}},
       {{"files.bbs", "x"}, {"files.htm", ""}},
       {"open-write files.htm", "create files.htm", "set-length files.htm 0"}},
  };
  for (const PageOpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    fs.files = c.before;
    ChannelTable table(fs);
    table.open_channel("files.htm", 2, ChannelMode::Output);
    EXPECT_EQ(fs.files, c.after);
    EXPECT_EQ(fs.events, c.events);
    const FileChannel* channel = table.find_channel(2);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->length_written, 0u);
  }
}

// The page is never one of the inputs: when it is, through a link or a
// hard link, the same file as the open listing or as the settings the run
// will open, or a file of another identity that holds the same data (an
// overlay's and its layer's), it is closed untouched and its open raises
// 55, and every file keeps every byte.
TEST(ChannelTablePageOpenTest, APageThatIsAnInputIsLeftAlone) {
  // other_names lets one name stand for another's file; same_data pairs two separate files that
  // share their contents. same_file_as is the input the table should report as clashing with the
  // page.
  const struct {
    const char* what;
    std::map<std::string, std::string> other_names;
    std::set<std::pair<std::string, std::string>> same_data;
    const char* same_file_as;  // empty: none
  } cases[] = {
      {"a page that is the listing", {{"files.htm", "files.bbs"}}, {}, "files.bbs"},
      {"settings that are the page", {{"config.dat", "files.htm"}}, {}, "config.dat"},
      {"a page that holds the listing's data", {}, {{"files.bbs", "files.htm"}}, "files.bbs"},
      {"settings that hold the page's data", {}, {{"files.htm", "config.dat"}}, "config.dat"},
      {"a page of its own", {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    fs.files = {{"files.bbs", "FOO.ZIP      one\r\n"}, {"files.htm", "old page"}};
    fs.other_names = c.other_names;
    fs.same_data = c.same_data;
    // Only the same_data rows need settings that are a file of their own. In the link row
    // config.dat is just another name for the page, and in the last row it doesn't exist, which
    // must not stop the page's open.
    if (!c.same_data.empty()) fs.files["config.dat"] = "A\r\nB\r\n";
    const std::map<std::string, std::string> before = fs.files;
    ChannelTable table(fs);
    table.open_channel("files.bbs", 1, ChannelMode::Input);
    // The last argument lists inputs that are to be opened later. The page is compared with them
    // as well as with the channels already open, so a clash with config.dat is found before the
    // page is emptied.
    const std::optional<int> error =
        error_of([&] { table.open_channel("files.htm", 2, ChannelMode::Output, {"config.dat"}); });
    // Checked ahead of the branch because the table must still give the answer after its open has
    // raised.
    EXPECT_EQ(table.same_file_as(), c.same_file_as);
    if (*c.same_file_as == '\0') {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_EQ(fs.files["files.htm"], "");
      continue;
    }
    EXPECT_EQ(error, 55);
    EXPECT_EQ(table.find_channel(2), nullptr);
    EXPECT_EQ(fs.files, before);
    EXPECT_EQ(fs.open_handle_count(), 1u);  // the listing's
  }
}

// Settings the file system refuses stop the run at their own open before
// the page loses a byte: the page is opened (so its own failures come
// first) but kept as it was, and the settings' open raises what the
// refusal seen at the page's open said. Missing settings are no refusal:
// the page is emptied, and their open raises 53.
TEST(ChannelTablePageOpenTest, RefusedSettingsLeaveThePageAsItWas) {
  const struct {
    const char* what;
    FsFailure settings_fail;
    int settings_error;
    const char* page_after;
  } cases[] = {
      {"settings refused", FsFailure::kAccessDenied, 70, "old page"},
      {"settings not a regular file", FsFailure::kNotRegularFile, 68, "old page"},
      {"settings missing", FsFailure::kNotFound, 53, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFileSystem fs;
    fs.files = {{"files.bbs", "FOO.ZIP      one\r\n"}, {"files.htm", "old page"}};
    // Missing settings are modelled by leaving the file out, so that row goes through the double's
    // ordinary lookup and not through a set fault.
    if (c.settings_fail != FsFailure::kNotFound) {
      fs.files["config.dat"] = "A\r\nB\r\n";
      fs.open_fails["config.dat"] = c.settings_fail;
    }
    ChannelTable table(fs);
    table.open_channel("files.bbs", 1, ChannelMode::Input);
    // Must not raise in any row: a refusal of the settings is kept for their own open below.
    table.open_channel("files.htm", 2, ChannelMode::Output, {"config.dat"});
    EXPECT_EQ(fs.files["files.htm"], c.page_after);
    fs.open_fails.clear();  // the refusal counts as seen, not as it is now
    EXPECT_EQ(error_of([&] { table.open_channel("config.dat", 3, ChannelMode::Input); }),
              c.settings_error);
    EXPECT_EQ(table.name_found(3), "config.dat");
    table.close_all_channels();
    // Closing a page normally sets its length to the bytes written, which is 0 here and would
    // empty it. A page that was spared must therefore come through the close unchanged too.
    EXPECT_EQ(fs.files["files.htm"], c.page_after);
    EXPECT_EQ(fs.open_handle_count(), 0u);
  }
}

// A report names a file as the directory holds it, also when its open
// failed or it was closed again.
TEST(ChannelTableNameTest, KeepsTheNameEachOpenFoundItsFileUnder) {
  MemoryFileSystem fs;
  fs.files["FILES.BBS"] = "FOO.ZIP      A file\r\n";
  // The fault is tied to this exact spelling, and no such file exists. So "config.dat" is simply
  // not found (53), while "CONFIG.DAT" is refused (70).
  fs.open_fails["CONFIG.DAT"] = FsFailure::kAccessDenied;
  ChannelTable table(fs);
  // A number that was never opened gives an empty name; 4 shows the same at the end.
  EXPECT_EQ(table.name_found(1), "");
  table.open_channel("files.bbs", 1, ChannelMode::Input);
  table.open_channel("files.htm", 2, ChannelMode::Output);
  const auto open_settings = [&table](std::string_view name) {
    return error_of([&] { table.open_channel(name, 3, ChannelMode::Input); });
  };
  EXPECT_EQ(open_settings("config.dat"), 53);
  // With no file found, the name asked for is kept. The next attempt on the same number replaces
  // it.
  EXPECT_EQ(table.name_found(3), "config.dat");
  EXPECT_EQ(open_settings("CONFIG.DAT"), 70);
  table.close_channel(1);
  EXPECT_EQ(table.name_found(1), "FILES.BBS");
  EXPECT_EQ(table.name_found(2), "files.htm");  // created as spelled
  EXPECT_EQ(table.name_found(3), "CONFIG.DAT");
  EXPECT_EQ(table.name_found(4), "");
}

TEST_F(ChannelTableTest, UsesTheFirst255CharactersOfAName) {
  const std::string name(255, 'n');
  fs_.files[name] = "A\r\n";
  // 300 characters are asked for and the file stored under the first 255 is found. In the next
  // open the ".htm" lies wholly past the cut, so the page is created without it.
  table_.open_channel(name + std::string(45, 'z'), 3, ChannelMode::Input);
  table_.open_channel(std::string(255, 'p') + ".htm", 2, ChannelMode::Output);
  EXPECT_EQ(fs_.events,
            (std::vector<std::string>{"open-read " + name, "open-write " + std::string(255, 'p'),
                                      "create " + std::string(255, 'p'),
                                      "set-length " + std::string(255, 'p') + " 0"}));
}

TEST_F(ChannelTableTest, CloseEndsThePageAfterItsLastByteAndAddsNothing) {
  table_.open_channel("files.htm", 2, ChannelMode::Output);
  write_text(table_, 2, "<html>");
  end_line(table_, 2);
  fs_.events.clear();
  table_.close_channel(2);
  EXPECT_EQ(fs_.files["files.htm"], "<html>\r\n");
  // "<html>" is 6 bytes and the line end 2, so the length set is 8.
  EXPECT_EQ(fs_.events, (std::vector<std::string>{"set-length files.htm 8", "close files.htm"}));
  // One write for the text and one for the line end; a third would mean that the close had put
  // something after them.
  EXPECT_EQ(fs_.writes.size(), 2u);
  EXPECT_EQ(table_.find_channel(2), nullptr);
}

TEST_F(ChannelTableTest, CloseIgnoresAFailureToSetTheEnd) {
  table_.open_channel("files.htm", 2, ChannelMode::Output);
  fs_.set_length_fails = FsFailure::kMediumError;
  table_.close_channel(2);
  EXPECT_EQ(table_.find_channel(2), nullptr);
  EXPECT_EQ(fs_.open_handle_count(), 1u);
}

// A network or user-space file system may report a failed write only at
// the close: the checked close raises it, an ordinary one (an input's, or
// a run's that failed already) does not. The number is closed either way.
TEST_F(ChannelTableTest, CheckedCloseRaisesWhatTheCloseReports) {
  // The row with set_length_fails has to stay last. The fault is still set when the next row opens
  // the page, and that open sets a length itself, so it would fail there instead of at the close.
  const struct {
    const char* what;
    std::optional<FsFailure> set_length_fails;
    std::optional<FsFailure> close_fails;
    std::optional<int> error;
  } cases[] = {
      {"closed", std::nullopt, std::nullopt, std::nullopt},
      {"a write that failed late", std::nullopt, FsFailure::kMediumError, 72},
      {"no space for what was written", std::nullopt, FsFailure::kDiskFull, 61},
      {"the end not set", FsFailure::kMediumError, std::nullopt, 72},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    table_.open_channel("files.htm", 2, ChannelMode::Output);
    // Set after the open, which must succeed with its own set-length before the close is tested.
    fs_.set_length_fails = c.set_length_fails;
    fs_.close_fails.clear();
    if (c.close_fails) fs_.close_fails["files.htm"] = *c.close_fails;
    EXPECT_EQ(error_of([&] { table_.close_channel_checked(2); }), c.error);
    EXPECT_EQ(table_.find_channel(2), nullptr);
    EXPECT_EQ(fs_.open_handle_count(), 1u);  // the listing's
  }
  fs_.close_fails["files.bbs"] = FsFailure::kMediumError;
  // The plain close swallows the same failure that the checked one raises; an error escaping here
  // would fail the test.
  table_.close_channel(1);
  EXPECT_EQ(fs_.open_handle_count(), 0u);
}

TEST_F(ChannelTableTest, ClosingANumberNotOpenDoesNothing) {
  table_.open_channel("files.htm", 2, ChannelMode::Output);
  table_.close_channel(2);
  fs_.events.clear();
  // Covers a number closed before, the same one again, one never opened and a negative one.
  for (const std::int16_t number :
       {std::int16_t{2}, std::int16_t{2}, std::int16_t{3}, std::int16_t{-1}}) {
    table_.close_channel(number);
  }
  EXPECT_TRUE(fs_.events.empty());
  ASSERT_NE(table_.find_channel(1), nullptr);
  // A closed number can be opened again.
  table_.open_channel("files.htm", 2, ChannelMode::Output);
  EXPECT_NE(table_.find_channel(2), nullptr);
}

// The order follows the time of opening, not the number. 2 is closed and opened again after 3, so
// it becomes the newest and the closes run 2, 3, 1.
TEST_F(ChannelTableTest, CloseAllClosesTheNewestFirst) {
  fs_.files["config.dat"] = "T\r\nS\r\n";
  table_.open_channel("files.htm", 2, ChannelMode::Output);
  table_.open_channel("config.dat", 3, ChannelMode::Input);
  table_.close_channel(2);
  table_.open_channel("files.htm", 2, ChannelMode::Output);
  fs_.events.clear();
  table_.close_all_channels();
  EXPECT_EQ(fs_.events, (std::vector<std::string>{"set-length files.htm 0", "close files.htm",
                                                  "close config.dat", "close files.bbs"}));
  EXPECT_EQ(fs_.open_handle_count(), 0u);
  for (const std::int16_t number : {std::int16_t{1}, std::int16_t{2}, std::int16_t{3}}) {
    EXPECT_EQ(table_.find_channel(number), nullptr);
  }
  table_.close_all_channels();
  // Still the four events from the first call: one set-length and three closes. A second call
  // finds nothing to close.
  EXPECT_EQ(fs_.events.size(), 4u);
}

TEST(ChannelTableLifetimeTest, TheTableClosesWhatIsStillOpenWhenItGoes) {
  MemoryFileSystem fs;
  fs.files["files.bbs"] = "A\r\n";
  {
    ChannelTable table(fs);
    table.open_channel("files.bbs", 1, ChannelMode::Input);
    table.open_channel("files.htm", 2, ChannelMode::Output);
  }
  EXPECT_EQ(fs.open_handle_count(), 0u);
  // The inner scope ends the table while the file system is still alive. The listing was opened
  // first, so its close comes last.
  EXPECT_EQ(fs.events.back(), "close files.bbs");
}

TEST_F(ChannelTableTest, PageOffsetsKeepCountingPastFourGibibytes) {
  table_.open_channel("files.htm", 2, ChannelMode::Output);
  // Points at the table's own channel, so a length set through it is the one later writes count on
  // from. It must not be used once channel 2 is closed.
  FileChannel* page = table_.find_channel(2);
  // This is 4294967293. The text adds 8 bytes and the line end 2, giving 4294967303; a 32-bit
  // count would wrap round to 7.
  const std::uint64_t near_the_edge = (std::uint64_t{1} << 32) - 3;
  page->length_written = near_the_edge;
  write_text(table_, 2, "<p>x</p>");
  end_line(table_, 2);
  EXPECT_EQ(page->length_written, near_the_edge + 10);
  // The failure spares the double from growing a file to that length; the
  // length asked for is what counts.
  fs_.set_length_fails = FsFailure::kDiskFull;
  fs_.events.clear();
  table_.close_channel(2);
  EXPECT_EQ(fs_.events,
            (std::vector<std::string>{"set-length files.htm 4294967303", "close files.htm"}));
}

}  // namespace
}  // namespace varnock
