#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "conversion/location.h"
#include "conversion/page_writer.h"
#include "conversion/program_end.h"
#include "platform/clock.h"
#include "textfiles/channel_table.h"

namespace varnock {

inline constexpr std::int16_t kListingChannel = 1;
inline constexpr std::int16_t kSettingsChannel = 3;

// The whole control flow of one conversion: the banner, the three files,
// the header from the settings, one entry per listing line, the footer.
// Every failure is a RunTimeError that it does not catch; `site` names the
// operation in progress when one arises.
class ConversionRun {
 public:
  // Takes the memory the run needs up front, so a run that starts can only
  // run short of memory while it opens a file.
  ConversionRun(Console& console, ChannelTable& channels, Clock& clock, ProgramEnd& program_end);

  [[noreturn]] void run();

  const ErrorSite& site() const { return site_; }

  // A plain-words explanation of `error` at the operation in progress:
  // which file, which listing line. Views a text the run keeps; valid
  // until the next call.
  std::string_view explanation(const RunTimeError& error);

 private:
  void show_banner();
  void read_settings();
  void convert_listing();
  // The text read, or being read, from the file a failure concerns.
  std::string_view line_in_progress(const RunTimeError& error) const;

  Console& console_;
  ChannelTable& channels_;
  ProgramEnd& program_end_;
  ErrorSite site_;
  PageWriter page_writer_;
  PageTitles titles_;
  std::string line_;
  std::uint64_t listing_line_ = 0;  // the one being read or converted, from 1
  std::string explanation_;
};

}  // namespace varnock
