#include "conversion/conversion_run.h"

#include <string_view>

#include "conversion/build_texts.h"
#include "conversion/failure_explanation.h"
#include "textfiles/line_reader.h"
#include "textfiles/text_value.h"

namespace varnock {
namespace {

constexpr std::string_view kAuthorCredit =
    "Programming by " VARNOCK_AUTHOR_NAME " (" VARNOCK_AUTHOR_EMAIL ")";

constexpr std::string_view kVersionRow = "Version " VARNOCK_VERSION;

constexpr std::string_view kSupportRow = "Support BBS:  " VARNOCK_SUPPORT_ADDRESS;

// The banner, one row each; an empty text is an empty row.
constexpr std::string_view kBannerRows[] = {
    "",                     // row 1
    VARNOCK_PROGRAM_TITLE,  // row 2
    kVersionRow,            // row 3
    kAuthorCredit,          // row 4
    VARNOCK_RIGHTS_NOTICE,  // row 5
    "",                     // row 6
    kSupportRow,            // row 7
    "",                     // row 8
};

constexpr std::string_view kListingName = "files.bbs";
constexpr std::string_view kPageName = "files.htm";
constexpr std::string_view kSettingsName = "config.dat";

// The name a file was found under, or the one asked for when the open
// stopped before the file system was asked (memory ran short).
std::string_view name_of(const ChannelTable& channels, std::int16_t number,
                         std::string_view asked) {
  const std::string_view found = channels.name_found(number);
  return found.empty() ? asked : found;
}

// The channel a failed open was for.
std::int16_t channel_opened_at(Location location) {
  switch (location) {
    case Location::kOpenListing:
      return kListingChannel;
    case Location::kOpenPage:
      return kPageChannel;
    default:
      return kSettingsChannel;
  }
}

// Room for an explanation that names a file of the longest name the
// channels take, so a report needs no memory that could be short by then.
constexpr std::size_t kExplanationCapacity = 1024;

}  // namespace

ConversionRun::ConversionRun(Console& console, ChannelTable& channels, Clock& clock,
                             ProgramEnd& program_end)
    : console_(console),
      channels_(channels),
      program_end_(program_end),
      page_writer_(channels, clock, site_) {
  titles_.title.reserve(kMaxTextLength);
  titles_.subtitle.reserve(kMaxTextLength);
  line_.reserve(kMaxTextLength);
  explanation_.reserve(kExplanationCapacity);
}

void ConversionRun::run() {
  show_banner();
  site_.at(Location::kOpenListing);
  channels_.open_channel(kListingName, kListingChannel, ChannelMode::Input);
  site_.at(Location::kOpenPage);
  // Not one of the inputs: the open listing, or the settings still to come,
  // which are looked at before the page is emptied; settings refused then
  // stop the run at their own open below, the page kept as it was.
  channels_.open_channel(kPageName, kPageChannel, ChannelMode::Output, {kSettingsName});
  site_.at(Location::kOpenSettings);
  channels_.open_channel(kSettingsName, kSettingsChannel, ChannelMode::Input);
  read_settings();
  channels_.close_channel(kSettingsChannel);
  page_writer_.write_header(titles_);
  convert_listing();
  page_writer_.write_footer();
  site_.at(Location::kClosePage);
  channels_.close_channel_checked(kPageChannel);
  channels_.close_channel(kListingChannel);
  program_end_.end_program(kExitFinished);
}

void ConversionRun::show_banner() {
  site_.at(Location::kBanner);
  for (const std::string_view row : kBannerRows) {
    if (!row.empty()) console_.show_text(row);
    console_.new_line();
  }
}

void ConversionRun::read_settings() {
  site_.at(Location::kReadTitle);
  read_line(channels_, kSettingsChannel, titles_.title);
  site_.at(Location::kReadSubtitle);
  read_line(channels_, kSettingsChannel, titles_.subtitle);
}

void ConversionRun::convert_listing() {
  for (;;) {
    ++listing_line_;
    site_.at(Location::kListingEndTest);
    if (at_end(channels_, kListingChannel)) return;
    site_.at(Location::kReadListingLine);
    read_line(channels_, kListingChannel, line_);
    page_writer_.write_entry(split_listing_line(line_, site_));
  }
}

std::string_view ConversionRun::line_in_progress(const RunTimeError& error) const {
  switch (site_.current()) {
    case Location::kReadTitle:
      return titles_.title;
    case Location::kReadSubtitle:
      // A settings file with LF line ends is all line 1.
      return error.number == ErrorNumber::kInputPastEnd ? titles_.title : titles_.subtitle;
    default:
      return line_;
  }
}

std::string_view ConversionRun::explanation(const RunTimeError& error) {
  FailureFacts facts;
  facts.error = error.number;
  facts.cause = error.cause;
  facts.location = site_.current();
  facts.listing = name_of(channels_, kListingChannel, kListingName);
  facts.page = name_of(channels_, kPageChannel, kPageName);
  facts.settings = name_of(channels_, kSettingsChannel, kSettingsName);
  facts.refusal = channels_.refusal(channel_opened_at(site_.current()));
  facts.same_file_as = channels_.same_file_as();
  facts.listing_line = listing_line_;
  facts.lf_line_ends = line_in_progress(error).find('\n') != std::string_view::npos;
  explanation_.clear();
  explain_failure(facts, explanation_);
  return explanation_;
}

}  // namespace varnock
