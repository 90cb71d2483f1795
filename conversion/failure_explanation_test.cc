/*
 * Checks the wording of failures at two levels. The first tests fill in the facts by hand and call
 * explain_failure directly, which reaches many pairs of error number and location cheaply. The
 * later ones run the whole program against in-memory files with no terminal and compare the exit
 * status and the complete error line, which shows that the run gathers the right facts: file names
 * as found, line number, cause and line ends. In those runs the exit status of a stopped run is
 * the error number itself.
 */
#include "conversion/failure_explanation.h"

#include <gtest/gtest.h>

#include <map>
#include <new>
#include <string>

#include "conversion/program.h"
#include "testing/file_system_wrapper.h"
#include "testing/memory_clock.h"
#include "testing/memory_file_system.h"
#include "testing/memory_process_end.h"
#include "testing/memory_terminal.h"
#include "textfiles/text_value.h"

namespace varnock {
namespace {

// Builds the facts around one failure and returns only the text that explain_failure added. The
// refusal, the same-file name and the LF flag keep their defaults, so wordings that depend on them
// are left to the whole runs or not reached here.
std::string explained(std::int16_t error_number, Location location, std::uint64_t listing_line,
                      FsFailure cause = FsFailure::kNone) {
  FailureFacts facts;
  facts.error = static_cast<ErrorNumber>(error_number);
  facts.cause = cause;
  facts.location = location;
  facts.listing = "FILES.BBS";
  facts.page = "files.htm";
  facts.settings = "config.dat";
  facts.listing_line = listing_line;
  // The text already in `out` proves that the explanation is appended. Were it to replace the
  // string, cutting five characters off would spoil the result and the comparison would fail.
  std::string out = "kept ";
  explain_failure(facts, out);
  return out.substr(5);
}

TEST(ExplainFailureTest, MeaningThenTheFileAndTheLineTheOperationConcerns) {
  // At an open, 53, 70 and 76 concern the name itself and take a colon, while other numbers read
  // "while opening". The two kinds of entry failure differ as well: joining the text of entry 2
  // blames the listing line, but writing that entry blames the page, because operation_at tests
  // for page writes before it tests the range of entry locations. The banner adds nothing to the
  // meaning of the number.
  const struct {
    std::int16_t error_number;
    Location location;
    const char* text;
  } cases[] = {
      {53, Location::kOpenListing, "file not found: FILES.BBS"},
      {70, Location::kOpenPage, "permission denied: files.htm"},
      {76, Location::kOpenSettings, "path not found: config.dat"},
      {67, Location::kOpenPage, "too many files while opening files.htm"},
      // 55 that names no input the page is the same file as.
      {55, Location::kOpenPage, "file already open while opening files.htm"},
      {72, Location::kOpenSettings, "device I/O error while opening config.dat"},
      {62, Location::kReadTitle, "input past end: config.dat has no line 1"},
      {62, Location::kReadSubtitle, "input past end: config.dat has no line 2"},
      {15, Location::kReadSubtitle,
       "text too long: line 2 of config.dat is longer than 32750 bytes"},
      {72, Location::kReadTitle, "device I/O error while reading line 1 of config.dat"},
      {15, Location::kHeader1JoinTitle,
       "text too long: a line of files.htm would be longer than 32750 bytes"},
      {61, Location::kHeader3End, "disk full while writing files.htm"},
      {72, Location::kListingEndTest, "device I/O error while reading line 6 of FILES.BBS"},
      {15, Location::kReadListingLine,
       "text too long: line 6 of FILES.BBS is longer than 32750 bytes"},
      {5, Location::kSplitDescription,
       "invalid argument: line 6 of FILES.BBS is shorter than 13 bytes"},
      {7, Location::kSplitFileField, "out of memory at line 6 of FILES.BBS"},
      {7, Location::kEntry1Piece1, "out of memory at line 6 of FILES.BBS"},
      {15, Location::kEntry2JoinDescription,
       "text too long: line 6 of FILES.BBS makes a line of files.htm longer than 32750 bytes"},
      {61, Location::kEntry2Write, "disk full while writing files.htm"},
      {61, Location::kEntry3End, "disk full while writing files.htm"},
      {61, Location::kFooter4End, "disk full while writing files.htm"},
      {7, Location::kBanner, "out of memory"},
      {241, Location::kBanner, "memory damaged"},
      {99, Location::kBanner, "run-time error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(explained(c.error_number, c.location, 6), c.text);
  }
}

// A number that stands for several kinds of failure says which one the
// file system named, where the sysop would otherwise look in the wrong place.
TEST(ExplainFailureTest, TheKindOfAnOpenFailureWhereTheNumberStandsForSeveral) {
  // A locked page replaces the whole text, the meaning of 70 included, whereas the other causes
  // only change what follows the meaning. kInvalidDrive has no wording of its own and falls
  // through to "while opening". The last row has the cause kWouldWait at a read instead of an
  // open, where the cause is not looked at, so the ordinary reading text appears, with the line
  // number 0 that this test passes.
  const struct {
    std::int16_t error_number;
    Location location;
    FsFailure cause;
    const char* text;
  } cases[] = {
      {70, Location::kOpenPage, FsFailure::kLocked, "another run or process holds files.htm"},
      {70, Location::kOpenPage, FsFailure::kAccessDenied, "permission denied: files.htm"},
      {68, Location::kOpenListing, FsFailure::kNotRegularFile,
       "device unavailable: FILES.BBS is not a regular file"},
      {68, Location::kOpenPage, FsFailure::kNotRegularFile,
       "device unavailable: files.htm is not a regular file"},
      {68, Location::kOpenSettings, FsFailure::kInvalidDrive,
       "device unavailable while opening config.dat"},
      {68, Location::kOpenListing, FsFailure::kWouldWait,
       "device unavailable: FILES.BBS has no data to give yet, and a read would wait"},
      {68, Location::kReadListingLine, FsFailure::kWouldWait,
       "device unavailable while reading line 0 of FILES.BBS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(explained(c.error_number, c.location, 0, c.cause), c.text);
  }
}

// Whole runs in memory with no terminal, as from cron.
struct Outcome {
  // No case expects -1, so an outcome that was never filled in cannot pass for a finished run,
  // whose status is 0.
  int exit_status = -1;
  std::string standard_error;
};

// Runs the program once over the given files and returns how it ended. The three optional maps,
// keyed by file name, make opens fail, give a file another name and make closes fail. Everything
// is built anew inside the call, so no case sees the files or output of an earlier one.
Outcome run_without_terminal(const std::map<std::string, std::string>& files,
                             const std::map<std::string, FsFailure>& open_fails = {},
                             const std::map<std::string, std::string>& other_names = {},
                             const std::map<std::string, FsFailure>& close_fails = {}) {
  MemoryFileSystem file_system;
  file_system.files = files;
  file_system.open_fails = open_fails;
  file_system.other_names = other_names;
  file_system.close_fails = close_fails;
  MemoryTerminal terminal = MemoryTerminal::absent();
  MemoryBreakKey break_key(terminal);
  MemoryClock clock;
  MemoryProcessEnd process;
  Outcome outcome;
  outcome.exit_status =
      exit_status_of([&] { run_program(file_system, terminal, break_key, clock, process); });
  outcome.standard_error = terminal.plain_text();
  return outcome;
}

TEST(NoTerminalRunTest, SilentWhenItFinishesOneLineWhenItStops) {
  const std::string settings = "Board\r\nAreas\r\n";
  const std::string five_lines =
      "A.ZIP        one\r\nB.ZIP        two\r\nC.ZIP        three\r\n"
      "D.ZIP        four\r\nE.ZIP        five\r\n";
  const struct {
    const char* what;
    std::map<std::string, std::string> files;
    Outcome outcome;
  } cases[] = {
      {"finished", {{"files.bbs", five_lines}, {"config.dat", settings}}, {0, ""}},
      {"a blank line 6",
       {{"files.bbs", five_lines + " \r\n"}, {"config.dat", settings}},
       {5,
        "varnock: Error 5 at pgm-ctr: 31: invalid argument: line 6 of files.bbs is shorter "
        "than 13 bytes\n"}},
      {"an upper-case listing",
       {{"FILES.BBS", five_lines + "F.ZIP\r\n"}, {"config.dat", settings}},
       {5,
        "varnock: Error 5 at pgm-ctr: 31: invalid argument: line 6 of FILES.BBS is shorter "
        "than 13 bytes\n"}},
      {"no settings",
       {{"FILES.BBS", five_lines}},
       {53, "varnock: Error 53 at pgm-ctr: 4: file not found: config.dat\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = run_without_terminal(c.files);
    EXPECT_EQ(outcome.exit_status, c.outcome.exit_status);
    EXPECT_EQ(outcome.standard_error, c.outcome.standard_error);
  }
}

// Files written with LF line ends, as Linux tools write them, fail where
// one "line" swallows several; the line says why and what to do, with the
// same number and location.
TEST(NoTerminalRunTest, LfLineEndsAreNamedWhereTheyMadeTheFailure) {
  const std::string settings = "Board\r\nAreas\r\n";
  std::string lf_listing;
  while (lf_listing.size() <= kMaxTextLength) lf_listing += "FOO.ZIP      A file\n";
  // The hint carries the line end of the error line, so it has to come last in an expected text.
  const std::string lf_hint = "lines end in LF only; DOS line ends (CR LF) are needed\n";
  const struct {
    const char* what;
    std::map<std::string, std::string> files;
    Outcome outcome;
  } cases[] = {
      {"settings with LF line ends",
       {{"files.bbs", ""}, {"config.dat", "Board\nAreas\n"}},
       {62, "varnock: Error 62 at pgm-ctr: 6: input past end: config.dat: " + lf_hint}},
      {"settings of one line and no line end",
       {{"files.bbs", ""}, {"config.dat", "Board"}},
       {62, "varnock: Error 62 at pgm-ctr: 6: input past end: config.dat has no line 2\n"}},
      {"a listing with LF line ends past the limit",
       {{"files.bbs", lf_listing}, {"config.dat", settings}},
       {15,
        "varnock: Error 15 at pgm-ctr: 29: text too long: line 1 of files.bbs is longer than "
        "32750 bytes, as its " +
            lf_hint}},
      {"a long line with DOS line ends",
       {{"files.bbs", "FOO.ZIP      " + std::string(kMaxTextLength, 'd') + "\r\n"},
        {"config.dat", settings}},
       {15,
        "varnock: Error 15 at pgm-ctr: 29: text too long: line 1 of files.bbs is longer than "
        "32750 bytes\n"}},
      {"an LF listing that makes a page line too long",
       {{"files.bbs", "FOO.ZIP      " + std::string(32720, 'd') + "\nBAR.ZIP      bar"},
        {"config.dat", settings}},
       {15,
        "varnock: Error 15 at pgm-ctr: 49: text too long: line 1 of files.bbs makes a line of "
        "files.htm longer than 32750 bytes, as its " +
            lf_hint}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = run_without_terminal(c.files);
    EXPECT_EQ(outcome.exit_status, c.outcome.exit_status);
    EXPECT_EQ(outcome.standard_error, c.outcome.standard_error);
  }
}

// The kind the file system named reaches the line from where the open
// failed, through the run's error.
TEST(NoTerminalRunTest, APageHeldElsewhereIsSaidToBe) {
  // Only the wording changes for a held page: the status and the number in the line are still 70.
  const Outcome outcome = run_without_terminal(
      {{"files.bbs", ""}, {"config.dat", "Board\r\nAreas\r\n"}, {"files.htm", "old"}},
      {{"files.htm", FsFailure::kLocked}});
  EXPECT_EQ(outcome.exit_status, 70);
  EXPECT_EQ(outcome.standard_error,
            "varnock: Error 70 at pgm-ctr: 3: another run or process holds files.htm\n");
}

// Memory that runs out inside an open: the line names the file all the
// same.
class OutOfMemoryOnOpen final : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  // The settings' open, after the page's open has looked at them once.
  OpenResult open_existing(std::string_view name, AccessMode mode) override {
    // The count goes up only for the settings, since && skips the increment for other names.
    // Throwing at the first open would stop the run inside the page's open, at location 3 and not
    // 4.
    if (name == "config.dat" && ++settings_opens_ == 2) throw std::bad_alloc();
    return FileSystemWrapper::open_existing(name, mode);
  }

 private:
  // Counts over the life of the wrapper, so one wrapper serves one run.
  int settings_opens_ = 0;
};

TEST(NoTerminalRunTest, NoMemoryAtAnOpenNamesTheFile) {
  MemoryFileSystem files;
  files.files = {{"files.bbs", ""}, {"config.dat", "Board\r\nAreas\r\n"}};
  // run_without_terminal builds its own plain file system, so this test sets up the run itself to
  // put the wrapper in between.
  OutOfMemoryOnOpen file_system(files);
  MemoryTerminal terminal = MemoryTerminal::absent();
  MemoryBreakKey break_key(terminal);
  MemoryClock clock;
  MemoryProcessEnd process;
  // The std::bad_alloc thrown in the open has to come out as error 7, with the open still the
  // operation in progress.
  EXPECT_EQ(exit_status_of([&] { run_program(file_system, terminal, break_key, clock, process); }),
            7);
  EXPECT_EQ(terminal.plain_text(),
            "varnock: Error 7 at pgm-ctr: 4: out of memory while opening config.dat\n");
}

// A page that is one of the inputs, and a page whose close fails, each
// with the line that says so.
TEST(NoTerminalRunTest, APageThatIsAnInputOrFailsItsClose) {
  const std::map<std::string, std::string> board = {
      {"files.bbs", ""}, {"config.dat", "Board\r\nAreas\r\n"}, {"files.htm", "old"}};
  // The two names stand for one file here. The run stops at location 3, the page's open, before it
  // opens the settings for reading at location 4. This run supplies the name of the input, which
  // the row for 55 in the first table leaves empty.
  const Outcome same = run_without_terminal(board, {}, {{"config.dat", "files.htm"}});
  EXPECT_EQ(same.exit_status, 55);
  EXPECT_EQ(same.standard_error,
            "varnock: Error 55 at pgm-ctr: 3: file already open: files.htm is the same file as "
            "config.dat, which it would destroy\n");
  // The listing is empty and all the opens succeed, so the close is the only thing that fails. The
  // run must still end with 72 and not 0. The first table has no row for this location, so its
  // wording is checked here.
  const Outcome unclosed =
      run_without_terminal(board, {}, {}, {{"files.htm", FsFailure::kMediumError}});
  EXPECT_EQ(unclosed.exit_status, 72);
  EXPECT_EQ(unclosed.standard_error,
            "varnock: Error 72 at pgm-ctr: 77: device I/O error while closing files.htm\n");
}

}  // namespace
}  // namespace varnock
