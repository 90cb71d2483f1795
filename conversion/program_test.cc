// How a run stops at its first failure: the report line, the exit status,
// the page file's bytes afterwards and the channels closed, for every way a
// run can fail, through the in-memory platform.

#include "conversion/program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "conversion/location.h"
#include "conversion/page_writer.h"
#include "testing/expected_page.h"
#include "testing/file_system_wrapper.h"
#include "testing/memory_clock.h"
#include "testing/memory_file_system.h"
#include "testing/memory_process_end.h"
#include "testing/memory_terminal.h"
#include "textfiles/channel_table.h"
#include "textfiles/text_value.h"

namespace {

// Memory run out for good: while this is set every allocation fails. A
// report must need none then; its memory is taken before the run begins.
bool g_memory_out = false;

}  // namespace

// Every form of new and delete is replaced, so that no block is taken by
// one allocator and given back to another (GoogleTest takes some with the
// nothrow form).
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  return g_memory_out ? nullptr : std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size) {
  if (void* block = operator new(size, std::nothrow)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
// The C library's free for its own malloc: GCC takes the block of any
// operator delete for one of the library's own new.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t /*size*/) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept { std::free(block); }

namespace varnock {
namespace {

constexpr char kBanner[] =
    "\n" VARNOCK_PROGRAM_TITLE "\nVersion " VARNOCK_VERSION
    "\n"
    "Programming by " VARNOCK_AUTHOR_NAME " (" VARNOCK_AUTHOR_EMAIL ")\n" VARNOCK_RIGHTS_NOTICE
    "\n\nSupport BBS:  " VARNOCK_SUPPORT_ADDRESS "\n\n";

// What a plain console shows after the banner when a run stops: one empty
// row, then the report, ended so a log line stays whole.
std::string report(int error_number, Location location) {
  return "\nError " + std::to_string(error_number) +
         " at pgm-ctr: " + std::to_string(static_cast<int>(location)) + "\n";
}

// The in-memory file system with one fault of its own: memory running out
// inside an open or a write.
class FaultyFileSystem final : public FileSystemWrapper {
 public:
  explicit FaultyFileSystem(MemoryFileSystem& files) : FileSystemWrapper(files) {}

  int out_of_memory_on_open = -1;   // index of the open request, from 0
  int out_of_memory_on_write = -1;  // index of the write request, from 0
  // From then on, no memory at all until the report is written.
  bool memory_stays_out = false;

  OpenResult open_existing(std::string_view name, AccessMode mode) override {
    if (opens_++ == out_of_memory_on_open) run_out_of_memory();
    return FileSystemWrapper::open_existing(name, mode);
  }
  IoResult write(FileHandle handle, std::string_view bytes) override {
    if (writes_++ == out_of_memory_on_write) run_out_of_memory();
    return FileSystemWrapper::write(handle, bytes);
  }

 private:
  [[noreturn]] void run_out_of_memory() const {
    g_memory_out = memory_stays_out;
    throw std::bad_alloc();
  }

  int opens_ = 0;
  int writes_ = 0;
};

// One board and one run of the program on it. A fresh one for every case,
// since a run leaves its traces in the file system and the terminal.
class Board {
 public:
  Board() {
    files()["config.dat"] = "Board\r\nAreas\r\n";
    files()["files.bbs"] = "FOO.ZIP      first\r\nBAR.ZIP      second\r\n";
  }

  std::map<std::string, std::string>& files() { return memory_files.files; }
  MemoryFileSystem& memory() { return memory_files; }
  std::string page() { return files()["files.htm"]; }

  int run() {
    return exit_status_of(
        [this] { run_program(file_system, terminal, break_key, clock, process); });
  }

  // Runs and checks that the run stopped with `error_number` at `location`:
  // the report after the banner, the number as the exit status, every file
  // closed again.
  void expect_stops_with(int error_number, Location location) {
    EXPECT_EQ(run(), error_number);
    EXPECT_EQ(terminal.plain_text(), kBanner + report(error_number, location));
    EXPECT_EQ(memory().open_handle_count(), 0u);
  }

  MemoryFileSystem memory_files;
  FaultyFileSystem file_system{memory_files};
  MemoryTerminal terminal;
  MemoryBreakKey break_key{terminal};
  MemoryClock clock;
  MemoryProcessEnd process;
};

const std::string kHeader = header_text("Board", "Areas");
const std::string kFirstEntry = entry_text("FOO.ZIP     ", "first");

TEST(RunFailureTest, AnOpenThatFailsStopsAtThatOpen) {
  const std::string old_page = "the page of the last run\r\n";
  struct Case {
    const char* what;
    const char* file;
    bool missing;  // else its open fails with `failure`
    FsFailure failure;
    int error_number;
    Location location;
    bool page_emptied;
  };
  const Case cases[] = {
      {"no listing", "files.bbs", true, {}, 53, Location::kOpenListing, false},
      {"listing access denied", "files.bbs", false, FsFailure::kAccessDenied, 70,
       Location::kOpenListing, false},
      {"listing path not found", "files.bbs", false, FsFailure::kPathNotFound, 76,
       Location::kOpenListing, false},
      {"page read-only", "files.htm", false, FsFailure::kAccessDenied, 70, Location::kOpenPage,
       false},
      {"no handle left for the page", "files.htm", false, FsFailure::kTooManyOpenFiles, 67,
       Location::kOpenPage, false},
      {"no settings", "config.dat", true, {}, 53, Location::kOpenSettings, true},
      {"settings on a failing medium", "config.dat", false, FsFailure::kMediumError, 72,
       Location::kOpenSettings, true},
      {"settings refused", "config.dat", false, FsFailure::kAccessDenied, 70,
       Location::kOpenSettings, false},
      {"settings not a regular file", "config.dat", false, FsFailure::kNotRegularFile, 68,
       Location::kOpenSettings, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.files()["files.htm"] = old_page;
    if (c.missing) {
      board.files().erase(c.file);
    } else {
      board.memory().open_fails[c.file] = c.failure;
    }
    board.expect_stops_with(c.error_number, c.location);
    EXPECT_EQ(board.page(), c.page_emptied ? "" : old_page);
  }
}

// The page's own failure comes first, at its open, also when the settings
// would be refused too.
TEST(RunFailureTest, APageFailureComesBeforeRefusedSettings) {
  Board board;
  board.files()["files.htm"] = "old";
  board.memory().open_fails["files.htm"] = FsFailure::kAccessDenied;
  board.memory().open_fails["config.dat"] = FsFailure::kAccessDenied;
  board.expect_stops_with(70, Location::kOpenPage);
  EXPECT_EQ(board.page(), "old");
}

TEST(RunFailureTest, PageThatCannotBeMadeStopsAtItsOpen) {
  {
    SCOPED_TRACE("no page yet, and it cannot be created");
    Board board;
    board.memory().create_fails = FsFailure::kAccessDenied;
    board.expect_stops_with(70, Location::kOpenPage);
    EXPECT_EQ(board.files().count("files.htm"), 0u);
  }
  {
    SCOPED_TRACE("the old page cannot be cut");
    Board board;
    board.files()["files.htm"] = "old";
    board.memory().set_length_fails = FsFailure::kAccessDenied;
    board.expect_stops_with(70, Location::kOpenPage);
  }
  {
    SCOPED_TRACE("the last handle goes to the listing");
    Board board;
    board.memory().max_open_files = 1;
    board.expect_stops_with(67, Location::kOpenPage);
    EXPECT_EQ(board.files().count("files.htm"), 0u);
  }
}

TEST(RunFailureTest, SettingsWithoutTwoLinesStopAtTheReadThatFindsNothing) {
  struct Case {
    const char* what;
    std::string settings;
    Location location;
  };
  const Case cases[] = {
      {"empty", "", Location::kReadTitle},
      {"only the end mark", "\x1A", Location::kReadTitle},
      {"end mark first", "\x1AT\r\nS\r\n", Location::kReadTitle},
      {"one line", "T\r\n", Location::kReadSubtitle},
      {"one line, no line end", "T", Location::kReadSubtitle},
      {"one line, then the end mark", "T\r\n\x1AS\r\n", Location::kReadSubtitle},
      {"line feeds only", "T\nS\n", Location::kReadSubtitle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.files()["config.dat"] = c.settings;
    board.files()["files.htm"] = "old";
    board.expect_stops_with(62, c.location);
    EXPECT_EQ(board.page(), "");
  }
}

TEST(RunFailureTest, ListingLineShorterThanThirteenStopsAtTheDescription) {
  for (std::size_t length = 0; length <= 12; ++length) {
    SCOPED_TRACE(length);
    Board board;
    board.files()["files.bbs"] =
        "FOO.ZIP      first\r\n" + std::string(length, 'x') + "\r\nBAR.ZIP      never reached\r\n";
    board.expect_stops_with(5, Location::kSplitDescription);
    EXPECT_EQ(board.page(), kHeader + kFirstEntry);
  }
  {
    SCOPED_TRACE("a last line of 12 without a line end");
    Board board;
    board.files()["files.bbs"] = "FOO.ZIP      first\r\nBAR.ZIP    x";
    board.expect_stops_with(5, Location::kSplitDescription);
    EXPECT_EQ(board.page(), kHeader + kFirstEntry);
  }
}

TEST(RunFailureTest, LineLongerThanTheTextLimitStopsAtItsRead) {
  const std::string too_long(kMaxTextLength + 1, 'x');
  {
    SCOPED_TRACE("title");
    Board board;
    board.files()["config.dat"] = too_long + "\r\nAreas\r\n";
    board.expect_stops_with(15, Location::kReadTitle);
    EXPECT_EQ(board.page(), "");
  }
  {
    SCOPED_TRACE("subtitle");
    Board board;
    board.files()["config.dat"] = "Board\r\n" + too_long;
    board.expect_stops_with(15, Location::kReadSubtitle);
    EXPECT_EQ(board.page(), "");
  }
  {
    SCOPED_TRACE("second listing line");
    Board board;
    board.files()["files.bbs"] = "FOO.ZIP      first\r\n" + too_long + "\r\n";
    board.expect_stops_with(15, Location::kReadListingLine);
    EXPECT_EQ(board.page(), kHeader + kFirstEntry);
  }
}

// A page line longer than the text limit fails at the first join that makes
// it so; the lines before it are in the page, nothing of it is.
TEST(RunFailureTest, PageLineOverTheTextLimitStopsAtTheJoinThatMakesItSo) {
  struct Case {
    const char* what;
    std::size_t title;
    std::size_t subtitle;
    std::size_t description;  // the line has a non-blank 14th column
    Location location;
    std::size_t lines_written;
  };
  const Case cases[] = {
      {"\"<TITLE>\" and the title", 32744, 0, 1, Location::kHeader1JoinTitle, 0},
      {"then \" | \"", 32741, 0, 1, Location::kHeader1Join3, 0},
      {"then the subtitle", 32740, 1, 1, Location::kHeader1JoinSubtitle, 0},
      {"then \"</TITLE>\"", 32700, 33, 1, Location::kHeader1Join5, 0},
      {"header line 2's closing tags", 32718, 0, 1, Location::kHeader2Join3, 1},
      {"header line 3's closing tags", 0, 32703, 1, Location::kHeader3Join3, 2},
      {"the description", 1, 1, 32737, Location::kEntry2JoinDescription, 4},
      {"the description's closing tag", 1, 1, 32730, Location::kEntry2Join3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string title(c.title, 'T');
    const std::string subtitle(c.subtitle, 'S');
    const std::string line = "FOO.ZIP      " + std::string(c.description, 'd');
    Board board;
    board.files()["config.dat"] = title;
    board.files()["config.dat"] += "\r\n" + subtitle + "\r\n";
    board.files()["files.bbs"] = line + "\r\n";
    board.expect_stops_with(15, c.location);
    std::string written =
        header_text(title, subtitle) + entry_text("FOO.ZIP     ", line.substr(13));
    std::size_t end = 0;
    for (std::size_t i = 0; i < c.lines_written; ++i) end = written.find("\r\n", end) + 2;
    EXPECT_EQ(board.page(), written.substr(0, end));
  }
}

// Reads after the open's first block: a refill that fails is reported at the
// run's call that needed it, the end test or the read.
TEST(RunFailureTest, ReadThatFailsLaterStopsAtTheRunsCall) {
  struct Case {
    const char* what;
    const char* file;
    std::string content;
    FsFailure failure;
    int error_number;
    Location location;
    std::string page;
  };
  const Case cases[] = {
      {"title without a line end", "config.dat", "Board", FsFailure::kMediumError, 72,
       Location::kReadTitle, ""},
      {"subtitle without a line end", "config.dat", "Board\r\nAreas", FsFailure::kMediumError, 72,
       Location::kReadSubtitle, ""},
      {"end test after the last line", "files.bbs", "FOO.ZIP      first\r\n",
       FsFailure::kMediumError, 72, Location::kListingEndTest, kHeader + kFirstEntry},
      {"line without a line end", "files.bbs", "FOO.ZIP      first", FsFailure::kInvalidDrive, 68,
       Location::kReadListingLine, kHeader},
      {"line feed after a carriage return at the block's end", "files.bbs", "FOO.ZIP      first\r",
       FsFailure::kOther, 75, Location::kReadListingLine, kHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.files()[c.file] = c.content;
    // The files fit one block, so every read after the open's fails.
    board.memory().read_fails_from = kInputBlockSize;
    board.memory().read_failure = c.failure;
    board.expect_stops_with(c.error_number, c.location);
    EXPECT_EQ(board.page(), c.page);
  }
}

// Every write request of a page, in order: a line's text, then its line end.
std::vector<Location> write_locations(int entries) {
  using L = Location;
  std::vector<Location> locations = {L::kHeader1Write, L::kHeader1End,   L::kHeader2Write,
                                     L::kHeader2End,   L::kHeader3Write, L::kHeader3End};
  for (int i = 0; i < entries; ++i) {
    locations.insert(locations.end(), {L::kEntry1Write, L::kEntry1End, L::kEntry2Write,
                                       L::kEntry2End, L::kEntry3Write, L::kEntry3End});
  }
  locations.insert(locations.end(),
                   {L::kFooter1Write, L::kFooter1End, L::kFooter2Write, L::kFooter2End,
                    L::kFooter3Write, L::kFooter3End, L::kFooter4Write, L::kFooter4End});
  return locations;
}

// The medium fills up after every possible number of bytes of the page: the
// page ends with exactly the bytes that fit, and the run stops at the write
// request that did not fit whole, a line's text or its line end.
TEST(RunFailureTest, DiskFullAtEveryByteStopsAtTheWriteThatDidNotFit) {
  Board full_run;
  ASSERT_EQ(full_run.run(), 0);
  const std::string full_page = full_run.page();
  const std::vector<MemoryFileSystem::Write>& requests = full_run.memory().writes;
  const std::vector<Location> locations = write_locations(2);
  ASSERT_EQ(requests.size(), locations.size());

  std::size_t request = 0;
  std::size_t request_end = requests[0].bytes.size();
  for (std::size_t space = 0; space < full_page.size(); ++space) {
    while (space >= request_end) request_end += requests[++request].bytes.size();
    SCOPED_TRACE("space for " + std::to_string(space) + " bytes");
    Board board;
    board.memory().space_left = space;
    board.expect_stops_with(61, locations[request]);
    EXPECT_EQ(board.page(), full_page.substr(0, space));
    ASSERT_FALSE(board.memory().events.empty());
    const std::vector<std::string>& events = board.memory().events;
    const std::vector<std::string> last_three(events.end() - 3, events.end());
    EXPECT_EQ(last_three, (std::vector<std::string>{"set-length files.htm " + std::to_string(space),
                                                    "close files.htm", "close files.bbs"}));
  }
}

TEST(RunFailureTest, WriteFailingForAnotherReasonKeepsWhatItTook) {
  Board board;
  board.memory().write_fails_at = 2;  // header line 2's text
  board.memory().write_failure = FsFailure::kMediumError;
  board.memory().write_failure_takes = 4;
  board.expect_stops_with(72, Location::kHeader2Write);
  EXPECT_EQ(board.page(), "<TITLE>Board | Areas</TITLE>\r\n<CEN");
}

TEST(RunFailureTest, NoMemoryStopsWithSevenAtTheRunsCall) {
  {
    SCOPED_TRACE("opening the settings");
    Board board;
    // After the listing, the page and the settings as the page's open
    // looks at them.
    board.file_system.out_of_memory_on_open = 3;
    board.expect_stops_with(7, Location::kOpenSettings);
    EXPECT_EQ(board.page(), "");
  }
  {
    SCOPED_TRACE("writing an entry's description line");
    Board board;
    board.file_system.out_of_memory_on_write = 8;
    board.expect_stops_with(7, Location::kEntry2Write);
    EXPECT_EQ(board.page(), kHeader +
                                "<B>Filename:</B> <a href=\"FOO.ZIP     \">FOO.ZIP     "
                                "</a><BR><BR>\r\n");
  }
}

// Standard error of a run without a terminal, where memory is there again
// for the test to keep what reaches it.
class StandardError final : public Terminal {
 public:
  bool is_screen() const override { return false; }
  bool is_present() const override { return false; }
  Size size() override { return {}; }
  std::optional<Position> cursor_position() override { return std::nullopt; }
  void apply(const Update& /*update*/) override {}
  void hide_cursor() override {}
  void show_cursor() override {}
  void write_plain(std::string_view bytes) override {
    g_memory_out = false;
    text.append(bytes);
  }
  void discard_typed_input() override {}

  std::string text;
};

// Memory that runs out and stays out: the report line is whole all the
// same, since every byte of it has its room from the run's start.
TEST(RunFailureTest, TheReportNeedsNoMemoryWhenNoneIsLeft) {
  const struct {
    const char* what;
    int open;
    int write;
    Location location;
    const char* explanation;
  } cases[] = {
      {"opening the settings", 3, -1, Location::kOpenSettings, "while opening config.dat"},
      {"writing an entry's line", -1, 8, Location::kEntry2Write, "while writing files.htm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.file_system.out_of_memory_on_open = c.open;
    board.file_system.out_of_memory_on_write = c.write;
    board.file_system.memory_stays_out = true;
    StandardError standard_error;
    const int status = exit_status_of([&] {
      run_program(board.file_system, standard_error, board.break_key, board.clock, board.process);
    });
    g_memory_out = false;
    EXPECT_EQ(status, 7);
    EXPECT_EQ(standard_error.text,
              "varnock: Error 7 at pgm-ctr: " + std::to_string(static_cast<int>(c.location)) +
                  ": out of memory " + c.explanation + "\n");
    EXPECT_EQ(board.memory().open_handle_count(), 0u);
  }
}

}  // namespace
}  // namespace varnock
