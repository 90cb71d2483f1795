/*
 * Runs whole conversions through run_program over in-memory files, terminal, break key, clock and
 * process end, then compares the page with one composed from header_text, entry_text and
 * footer_text. The fixture supplies only config.dat, so a test puts its listing in place before it
 * calls run(). The fakes belong to the fixture and outlive the run, which lets a test look
 * afterwards at the events, open handles, screen and clock reads it left behind.
 */
#include "conversion/conversion_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion/build_texts.h"
#include "conversion/page_writer.h"
#include "conversion/program.h"
#include "testing/expected_page.h"
#include "testing/memory_clock.h"
#include "testing/memory_file_system.h"
#include "testing/memory_process_end.h"
#include "testing/memory_terminal.h"

namespace varnock {
namespace {

// Must agree with the two lines the fixture puts in config.dat; change them together.
const std::string kHeader = header_text("Example Board", "File Areas");

// One whole run of the program over in-memory files and an 80 x 25 screen
// whose cursor the shell left at column 1 of row 1.
class ConversionRunTest : public ::testing::Test {
 protected:
  ConversionRunTest() : terminal_({80, 25}, Terminal::Position{1, 1}) {
    file_system_.files["config.dat"] = "Example Board\r\nFile Areas\r\n";
  }

  // A conversion finishes through its program end instead of returning, so exit_status_of turns
  // that end into a value to compare.
  int run() {
    return exit_status_of(
        [this] { run_program(file_system_, terminal_, break_key_, clock_, process_); });
  }

  // The lookup adds an empty files.htm when there is none, so a missing page compares as empty
  // text.
  std::string page() { return file_system_.files["files.htm"]; }

  MemoryFileSystem file_system_;
  MemoryTerminal terminal_;
  // Declared after terminal_, which it is constructed with.
  MemoryBreakKey break_key_{terminal_};
  MemoryClock clock_;
  MemoryProcessEnd process_;
};

// The name field is 12 bytes and byte 13 is dropped: "LONGFILENAME.ZIP desc" gives "LONGFILENAME"
// and "ZIP desc", losing the dot. The closing \x1A ends the listing without an entry.
TEST_F(ConversionRunTest, ConvertsEveryListingLineInOrder) {
  file_system_.files["files.bbs"] =
      "FOO.ZIP      Utility to do things\r\n"
      "                               | more text\r\n"
      "LONGFILENAME.ZIP desc\r\n\x1A";
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(page(), kHeader + entry_text("FOO.ZIP     ", "Utility to do things") +
                        entry_text(std::string(12, ' '), std::string(17, ' ') + "| more text") +
                        entry_text("LONGFILENAME", "ZIP desc") + footer_text());
}

TEST_F(ConversionRunTest, EmptyListingGivesHeaderAndFooterOnly) {
  // The last literal is split after \x1A because the F of FOO would otherwise be taken as a
  // further hex digit.
  for (const char* listing : {"", "\x1A",
                              "\x1A"
                              "FOO.ZIP      after the end mark\r\n"}) {
    SCOPED_TRACE(listing);
    file_system_.files["files.bbs"] = listing;
    // Without this, the page of the previous round could satisfy the comparison.
    file_system_.files.erase("files.htm");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(page(), kHeader + footer_text());
  }
}

TEST_F(ConversionRunTest, LastLineWithoutLineEndIsAnEntry) {
  file_system_.files["files.bbs"] = "FOO.ZIP      One\r\nBAR.ZIP      Two";
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(page(), kHeader + entry_text("FOO.ZIP     ", "One") +
                        entry_text("BAR.ZIP     ", "Two") + footer_text());
}

TEST_F(ConversionRunTest, OpensReadsAndClosesInRunOrder) {
  file_system_.files["files.bbs"] = "FOO.ZIP      One\r\n";
  file_system_.files["files.htm"] = "an old page that is longer than the new one";
  EXPECT_EQ(run(), 0);
  // The page is cut to length 0 only after config.dat has been compared with it, so a page that
  // proved to be an input would still have its contents.
  const std::vector<std::string> expected = {
      "open-read files.bbs",
      "open-write files.htm",
      // The page is none of the inputs: the settings as they would be opened.
      "open-read config.dat",
      "close config.dat",
      "set-length files.htm 0",
      "open-read config.dat",
      "close config.dat",
      "set-length files.htm " + std::to_string(page().size()),
      "close files.htm",
      "close files.bbs",
  };
  EXPECT_EQ(file_system_.events, expected);
  EXPECT_EQ(file_system_.open_handle_count(), 0U);
  EXPECT_TRUE(page().starts_with(kHeader));
}

TEST_F(ConversionRunTest, CreatesThePageWhenThereIsNone) {
  file_system_.files["files.bbs"] = "";
  EXPECT_EQ(run(), 0);
  // Event 0 is the listing's open; the page is first tried as an existing file, then created.
  EXPECT_EQ(file_system_.events[1], "open-write files.htm");
  EXPECT_EQ(file_system_.events[2], "create files.htm");
}

TEST_F(ConversionRunTest, SettingsBeyondTheSecondLineAreNeverRead) {
  file_system_.files["files.bbs"] = "";
  // The unterminated tail is longer than one 128-byte record.
  file_system_.files["config.dat"] =
      "Example Board\r\nFile Areas\r\nthird\r\n" + std::string(1000, 'x');
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(page(), kHeader + footer_text());
}

TEST_F(ConversionRunTest, BannerRowsOnTheScreen) {
  file_system_.files["files.bbs"] = "";
  EXPECT_EQ(run(), 0);
  // Row 1, where the shell left the cursor, stays empty: the first banner
  // row is a new line.
  const std::vector<std::string> rows = terminal_.screen_lines();
  // Stops here on a mismatch, since the indexes below need seven rows.
  ASSERT_EQ(rows.size(), 7U);
  EXPECT_EQ(rows[0], "");
  EXPECT_EQ(rows[1], VARNOCK_PROGRAM_TITLE);
  EXPECT_EQ(rows[2], "Version " VARNOCK_VERSION);
  EXPECT_TRUE(rows[3].starts_with("Programming by ")) << rows[3];
  EXPECT_TRUE(rows[3].ends_with(")")) << rows[3];
  EXPECT_FALSE(rows[4].empty());
  EXPECT_EQ(rows[5], "");
  EXPECT_EQ(rows[6], "Support BBS:  " + std::string(support_address));
  // The shell's next output starts below the last empty banner row.
  EXPECT_EQ(terminal_.cursor().row, 9);
  // Eight banner rows each end in a new line, so the cursor goes from row 1 to row 9.
  EXPECT_EQ(terminal_.cursor().column, 1);
  EXPECT_FALSE(terminal_.cursor_hidden());
  EXPECT_TRUE(break_key_.restored());
}

TEST_F(ConversionRunTest, ClockIsReadOnceAfterTheLastEntry) {
  file_system_.files["files.bbs"] = "FOO.ZIP      One\r\n";
  EXPECT_EQ(run(), 0);
  // Counting catches a repeated read that returns the same value, which comparing pages could
  // miss.
  EXPECT_EQ(clock_.date_reads, 1);
  EXPECT_EQ(clock_.time_reads, 1);
}

TEST_F(ConversionRunTest, ListingAndSettingsFoundWhateverTheirLetterCase) {
  // Drops the fixture's config.dat, leaving Config.Dat as the only settings file to find.
  file_system_.files.clear();
  file_system_.files["FILES.BBS"] = "FOO.ZIP      One\r\n";
  file_system_.files["Config.Dat"] = "Example Board\r\nFile Areas\r\n";
  file_system_.files["FILES.HTM"] = "old";
  EXPECT_EQ(run(), 0);
  // Uses count, as page() would itself add the lower-case name.
  EXPECT_EQ(file_system_.files.count("files.htm"), 0U);
  EXPECT_EQ(file_system_.files["FILES.HTM"],
            kHeader + entry_text("FOO.ZIP     ", "One") + footer_text());
}

}  // namespace
}  // namespace varnock
