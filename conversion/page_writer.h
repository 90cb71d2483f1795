#pragma once

#include <string>
#include <string_view>

#include "conversion/build_texts.h"
#include "conversion/listing_split.h"
#include "conversion/location.h"
#include "platform/clock.h"
#include "textfiles/channel_table.h"

namespace varnock {

// The two lines of the settings file, exactly as read.
struct PageTitles {
  std::string title;
  std::string subtitle;
};

// The web address of the support board, a build-time text; the banner shows
// the same text.
inline constexpr std::string_view support_address = VARNOCK_SUPPORT_ADDRESS;

inline constexpr std::int16_t kPageChannel = 2;

// Writes the lines of the page: each composed in full from its pieces, then
// handed to the page channel as one text and one line end. Nothing is
// escaped or translated. A line that would be longer than kMaxTextLength
// raises 15 at the join that makes it so, and nothing of it is written.
class PageWriter {
 public:
  PageWriter(ChannelTable& channels, Clock& clock, ErrorSite& site);

  void write_header(const PageTitles& titles);
  void write_entry(const ListingEntry& entry);
  // Takes the date and then the time while the last line is composed.
  void write_footer();

 private:
  // A line is begun with its first fixed piece, grows by joins, and is
  // written with its line end. Each step names its location first.
  void begin(std::string_view piece, Location taken_up);
  void join_piece(std::string_view piece, Location taken_up, Location join);
  void join_field(std::string_view field, Location join);
  void write_line(Location write, Location end);

  ChannelTable& channels_;
  Clock& clock_;
  ErrorSite& site_;
  std::string line_;  // the line being composed; kept for its capacity
};

}  // namespace varnock
