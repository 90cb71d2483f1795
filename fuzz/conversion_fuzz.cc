// Fuzz target: a whole run of the program over in-memory files.
//
// Input: byte 0 and byte 1 are the length of the settings file (low byte
// first; cut to what is there), byte 2 leaves out the listing (bit 0) or the
// settings file (bit 1); then come the settings bytes and the rest is the
// listing.
//
// The page is checked against a model of the rules, written here apart from
// the program: the settings and listing lines by the byte rules, the split
// by columns, the page lines and their length limit. A run that the model
// says finishes writes exactly the predicted page and ends with status 0; a
// run that must stop ends with the predicted error number, reports it at
// the predicted location, and its page holds exactly the lines before the
// failure.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/build_texts.h"
#include "conversion/program.h"
#include "errors/location.h"
#include "platform/memory_clock.h"
#include "platform/memory_file_system.h"
#include "platform/memory_process_end.h"
#include "platform/memory_terminal.h"

namespace {

using varnock::Location;

constexpr std::size_t kLimit = 32750;

void check(bool condition) {
  if (!condition) std::abort();
}

std::vector<std::string_view> model_lines(std::string_view data) {
  data = data.substr(0, data.find('\x1A'));
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < data.size()) {
    const std::size_t cr = data.find('\r', start);
    if (cr == std::string_view::npos) {
      lines.push_back(data.substr(start));
      break;
    }
    lines.push_back(data.substr(start, cr - start));
    start = cr + 1;
    if (start < data.size() && data[start] == '\n') ++start;
  }
  return lines;
}

struct Prediction {
  std::vector<std::string> page_lines;
  int error = 0;  // 0: the run finishes
  Location location = Location::kNone;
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
  if (fails(p, 7 + t > kLimit, 15, Location::kHeader1JoinTitle) ||
      fails(p, 10 + t > kLimit, 15, Location::kHeader1Join3) ||
      fails(p, 10 + t + s > kLimit, 15, Location::kHeader1JoinSubtitle) ||
      fails(p, 18 + t + s > kLimit, 15, Location::kHeader1Join5)) {
    return false;
  }
  p.page_lines.push_back("<TITLE>" + std::string(title) + " | " + std::string(subtitle) +
                         "</TITLE>");
  if (fails(p, 15 + t > kLimit, 15, Location::kHeader2JoinTitle) ||
      fails(p, 33 + t > kLimit, 15, Location::kHeader2Join3)) {
    return false;
  }
  p.page_lines.push_back("<CENTER><H1><B>" + std::string(title) + "</B></H1></CENTER>");
  if (fails(p, 18 + s > kLimit, 15, Location::kHeader3JoinSubtitle) ||
      fails(p, 48 + s > kLimit, 15, Location::kHeader3Join3)) {
    return false;
  }
  p.page_lines.push_back("<CENTER><H2><B><I>" + std::string(subtitle) +
                         "</I></B></H2></CENTER><BR><BR>");
  return true;
}

bool predict_entry(Prediction& p, std::string_view line) {
  if (fails(p, line.size() > kLimit, 15, Location::kReadListingLine) ||
      fails(p, line.size() < 13, 5, Location::kSplitDescription)) {
    return false;
  }
  const std::string file_field(line.substr(0, 12));
  std::string_view description = line.substr(13);
  if (!description.empty() && description[0] == ' ') description.remove_prefix(1);
  p.page_lines.push_back("<B>Filename:</B> <a href=\"" + file_field + "\">" + file_field +
                         "</a><BR><BR>");
  if (fails(p, 17 + description.size() > kLimit, 15, Location::kEntry2JoinDescription) ||
      fails(p, 21 + description.size() > kLimit, 15, Location::kEntry2Join3)) {
    return false;
  }
  p.page_lines.push_back("    <B>Desc:</B> " + std::string(description) + "<BR>");
  p.page_lines.push_back("<HR>");
  return true;
}

Prediction predict(const std::optional<std::string>& settings,
                   const std::optional<std::string>& listing) {
  Prediction p;
  if (fails(p, !listing, 53, Location::kOpenListing) ||
      fails(p, !settings, 53, Location::kOpenSettings)) {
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
  p.page_lines.emplace_back("<BR>");
  p.page_lines.emplace_back("<B><I>Generated by Varnock v1.00 for DOS</I></B>");
  p.page_lines.emplace_back("<BR>Visit our Support BBS today at " VARNOCK_SUPPORT_ADDRESS);
  // The memory clock stands at 5 January 2024, 14:07:09.00.
  p.page_lines.emplace_back("<BR><BR>Last Updated: 01-05-2024 at 14:07:09");
  return p;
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
  varnock::MemoryTerminal terminal;
  varnock::MemoryClock clock;
  varnock::MemoryProcessEnd process;
  int exit_status = -1;
  try {
    varnock::run_program(files, terminal, clock, process);
  } catch (const varnock::ProcessEnded& ended) {
    exit_status = ended.exit_status;
  }

  const Prediction expected = predict(settings, listing);
  check(exit_status == expected.error);
  check(files.open_handle_count() == 0);
  const auto page = files.files.find("files.htm");
  if (expected.location == Location::kOpenListing) {
    check(page == files.files.end());
  } else {
    std::string expected_page;
    for (const std::string& line : expected.page_lines) expected_page += line + "\r\n";
    check(page != files.files.end() && page->second == expected_page);
  }
  if (expected.error != 0) {
    const std::string report = "\nError " + std::to_string(expected.error) + " at pgm-ctr: " +
                               std::to_string(static_cast<int>(expected.location)) + "\n";
    const std::string& console = terminal.plain_text();
    check(console.size() >= report.size() &&
          console.compare(console.size() - report.size(), report.size(), report) == 0);
  }
  return 0;
}
