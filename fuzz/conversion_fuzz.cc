// Fuzz target: a whole run of the program over in-memory files.
//
// Input: byte 0 and byte 1 are the length of the settings file (low byte
// first; cut to what is there), byte 2 leaves out the listing (bit 0) or the
// settings file (bit 1) and runs with no terminal (bit 2); then come the
// settings bytes and the rest is the listing.
//
// The page is checked against a model of the rules, written apart from the
// program: the settings and listing lines by the byte rules, the page lines
// the tests expect (split by columns) and their length limit. A run that
// the model says finishes writes exactly the predicted page and ends with
// status 0; a run that must stop ends with the predicted error number,
// reports it at the predicted location, and its page holds exactly the
// lines before the failure. With no terminal nothing is written but the
// one line of a report.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conversion/location.h"
#include "conversion/program.h"
#include "fuzz/byte_rules_model.h"
#include "testing/expected_page.h"
#include "testing/memory_clock.h"
#include "testing/memory_file_system.h"
#include "testing/memory_process_end.h"
#include "testing/memory_terminal.h"

namespace {

using varnock::Location;

constexpr std::size_t kLimit = 32750;

using fuzz_model::check;
using fuzz_model::model_lines;

struct Prediction {
  std::vector<std::string> page_lines;
  int error = 0;                     // 0: the run finishes
  std::optional<Location> location;  // where it stops, if it does
};

// Stops the prediction with `error` at `location`; true when it did.
bool fails(Prediction& prediction, bool condition, int error, Location location) {
  if (condition) {
    prediction.error = error;
    prediction.location = location;
  }
  return condition;
}

// The header lines, or the first join that makes one longer than the limit.
bool predict_header(Prediction& p, std::string_view title, std::string_view subtitle) {
  const std::size_t t = title.size();
  const std::size_t s = subtitle.size();
  const std::vector<std::string> lines = varnock::header_lines(title, subtitle);
  if (fails(p, 7 + t > kLimit, 15, Location::kHeader1JoinTitle) ||
      fails(p, 10 + t > kLimit, 15, Location::kHeader1Join3) ||
      fails(p, 10 + t + s > kLimit, 15, Location::kHeader1JoinSubtitle) ||
      fails(p, 18 + t + s > kLimit, 15, Location::kHeader1Join5)) {
    return false;
  }
  p.page_lines.push_back(lines[0]);
  if (fails(p, 15 + t > kLimit, 15, Location::kHeader2JoinTitle) ||
      fails(p, 33 + t > kLimit, 15, Location::kHeader2Join3)) {
    return false;
  }
  p.page_lines.push_back(lines[1]);
  if (fails(p, 18 + s > kLimit, 15, Location::kHeader3JoinSubtitle) ||
      fails(p, 48 + s > kLimit, 15, Location::kHeader3Join3)) {
    return false;
  }
  p.page_lines.push_back(lines[2]);
  return true;
}

bool predict_entry(Prediction& p, std::string_view line) {
  if (fails(p, line.size() > kLimit, 15, Location::kReadListingLine) ||
      fails(p, line.size() < 13, 5, Location::kSplitDescription)) {
    return false;
  }
  const std::vector<std::string> lines = varnock::entry_lines_of(line);
  p.page_lines.push_back(lines[0]);
  // The description line grows by the description, then by "<BR>".
  const std::size_t whole = lines[1].size();
  if (fails(p, whole - 4 > kLimit, 15, Location::kEntry2JoinDescription) ||
      fails(p, whole > kLimit, 15, Location::kEntry2Join3)) {
    return false;
  }
  p.page_lines.push_back(lines[1]);
  p.page_lines.push_back(lines[2]);
  return true;
}

Prediction predict(const std::optional<std::string>& settings,
                   const std::optional<std::string>& listing) {
  Prediction p;
  // The listing is opened first.
  if (!listing || !settings) {
    p.error = 53;
    p.location = listing ? Location::kOpenSettings : Location::kOpenListing;
    return p;
  }
  const std::vector<std::string_view> settings_lines = model_lines(*settings);
  if (fails(p, settings_lines.empty(), 62, Location::kReadTitle) ||
      fails(p, settings_lines[0].size() > kLimit, 15, Location::kReadTitle) ||
      fails(p, settings_lines.size() < 2, 62, Location::kReadSubtitle) ||
      fails(p, settings_lines[1].size() > kLimit, 15, Location::kReadSubtitle) ||
      !predict_header(p, settings_lines[0], settings_lines[1])) {
    return p;
  }
  for (const std::string_view line : model_lines(*listing)) {
    if (!predict_entry(p, line)) return p;
  }
  for (std::string& line : varnock::footer_lines()) p.page_lines.push_back(std::move(line));
  return p;
}

// The number of where the run stops, as its report names it.
std::string stop_number(const Prediction& expected) {
  return expected.location ? std::to_string(varnock::number_of(*expected.location)) : "none";
}

// Without a terminal: nothing when the run finished, else exactly one line
// that starts with the report.
void check_diagnostic(const std::string& written, const Prediction& expected) {
  if (expected.error == 0) {
    check(written.empty());
    return;
  }
  const std::string report = "varnock: Error " + std::to_string(expected.error) +
                             " at pgm-ctr: " + stop_number(expected) + ": ";
  check(written.compare(0, report.size(), report) == 0);
  check(written.size() > report.size() && written.find('\n') == written.size() - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 3) return 0;
  const std::string_view input(reinterpret_cast<const char*>(bytes) + 3, size - 3);
  const std::size_t settings_size = std::min<std::size_t>(bytes[0] | bytes[1] << 8, input.size());
  std::optional<std::string> settings(input.substr(0, settings_size));
  std::optional<std::string> listing(input.substr(settings_size));
  if ((bytes[2] & 1) != 0) listing.reset();
  if ((bytes[2] & 2) != 0) settings.reset();

  varnock::MemoryFileSystem files;
  if (listing) files.files["files.bbs"] = *listing;
  if (settings) files.files["config.dat"] = *settings;
  // Bit 2 runs it as from cron: no terminal, so a report is one line.
  const bool without_terminal = (bytes[2] & 4) != 0;
  varnock::MemoryTerminal terminal =
      without_terminal ? varnock::MemoryTerminal::absent() : varnock::MemoryTerminal();
  varnock::MemoryBreakKey break_key(terminal);
  varnock::MemoryClock clock;
  varnock::MemoryProcessEnd process;
  const int exit_status = varnock::exit_status_of(
      [&] { varnock::run_program(files, terminal, break_key, clock, process); });

  const Prediction expected = predict(settings, listing);
  check(exit_status == expected.error);
  check(files.open_handle_count() == 0);
  const auto page = files.files.find("files.htm");
  if (expected.location == Location::kOpenListing) {
    check(page == files.files.end());
  } else {
    check(page != files.files.end() && page->second == varnock::page_text(expected.page_lines));
  }
  const std::string& console = terminal.plain_text();
  if (without_terminal) {
    check_diagnostic(console, expected);
  } else if (expected.error != 0) {
    const std::string report = "\nError " + std::to_string(expected.error) +
                               " at pgm-ctr: " + stop_number(expected) + "\n";
    check(console.size() >= report.size() &&
          console.compare(console.size() - report.size(), report.size(), report) == 0);
  }
  return 0;
}
