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

// Room for an explanation that names a file of the longest name the
// channels take, so a report needs no memory that could be short by then.
constexpr std::size_t kExplanationCapacity = 512;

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
  channels_.open_channel("files.bbs", kListingChannel, ChannelMode::Input, kRecordLength);
  site_.at(Location::kOpenPage);
  channels_.open_channel("files.htm", kPageChannel, ChannelMode::Output, kRecordLength);
  site_.at(Location::kOpenSettings);
  channels_.open_channel("config.dat", kSettingsChannel, ChannelMode::Input, kRecordLength);
  read_settings();
  channels_.close_channel(kSettingsChannel);
  page_writer_.write_header(titles_);
  convert_listing();
  page_writer_.write_footer();
  channels_.close_channel(kPageChannel);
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

std::string_view ConversionRun::explanation(const RunTimeError& error) {
  FailureFacts facts;
  facts.error = error.number;
  facts.cause = error.cause;
  facts.location = site_.current();
  facts.listing = channels_.name_found(kListingChannel);
  facts.page = channels_.name_found(kPageChannel);
  facts.settings = channels_.name_found(kSettingsChannel);
  facts.listing_line = listing_line_;
  explanation_.clear();
  explain_failure(facts, explanation_);
  return explanation_;
}

}  // namespace varnock
