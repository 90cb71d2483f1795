#include "conversion/failure_explanation.h"

#include "conversion/listing_split.h"
#include "textfiles/text_value.h"

namespace varnock {
namespace {

// What the run was doing, as far as an explanation tells it apart.
enum class Operation {
  kOther,         // the banner
  kOpen,          // opening one of the three files
  kSettingsRead,  // reading line 1 or 2 of the settings
  kListingRead,   // testing for the listing's end, reading a line of it
  kSplit,         // cutting a listing line by its columns
  kEntryLine,     // composing the page lines of a listing line
  kPage,          // composing a header or footer line, writing any line
  kClosePage,     // closing the page
};

bool is_page_write(Location location) {
  switch (location) {
    case Location::kHeader1Write:
    case Location::kHeader1End:
    case Location::kHeader2Write:
    case Location::kHeader2End:
    case Location::kHeader3Write:
    case Location::kHeader3End:
    case Location::kEntry1Write:
    case Location::kEntry1End:
    case Location::kEntry2Write:
    case Location::kEntry2End:
    case Location::kEntry3Write:
    case Location::kEntry3End:
    case Location::kFooter1Write:
    case Location::kFooter1End:
    case Location::kFooter2Write:
    case Location::kFooter2End:
    case Location::kFooter3Write:
    case Location::kFooter3End:
    case Location::kFooter4Write:
    case Location::kFooter4End:
      return true;
    default:
      return false;
  }
}

bool in_range(Location location, Location first, Location last) {
  return location >= first && location <= last;
}

Operation operation_at(Location location) {
  if (in_range(location, Location::kOpenListing, Location::kOpenSettings)) return Operation::kOpen;
  if (in_range(location, Location::kReadTitle, Location::kReadSubtitle)) {
    return Operation::kSettingsRead;
  }
  if (in_range(location, Location::kListingEndTest, Location::kReadListingLine)) {
    return Operation::kListingRead;
  }
  if (in_range(location, Location::kSplitFileField, Location::kSplitDescriptionAfterBlank)) {
    return Operation::kSplit;
  }
  if (is_page_write(location)) return Operation::kPage;
  if (in_range(location, Location::kEntry1Piece1, Location::kEntry3End)) {
    return Operation::kEntryLine;
  }
  if (in_range(location, Location::kHeader1Piece1, Location::kFooter4End)) return Operation::kPage;
  if (location == Location::kClosePage) return Operation::kClosePage;
  return Operation::kOther;
}

std::string_view file_opened_at(const FailureFacts& facts) {
  switch (facts.location) {
    case Location::kOpenListing:
      return facts.listing;
    case Location::kOpenPage:
      return facts.page;
    default:
      return facts.settings;
  }
}

bool is(const FailureFacts& facts, ErrorNumber number) { return facts.error == number; }

// "line 6 of files.bbs"
void append_line_of(std::string& out, std::uint64_t line, std::string_view file) {
  out += "line ";
  out += std::to_string(line);
  out += " of ";
  out += file;
}

// "longer than 32750 bytes": the limits in the words are those the code
// holds to.
void append_longer_than_the_limit(std::string& out) {
  out += "longer than ";
  out += std::to_string(kMaxTextLength);
  out += " bytes";
}
constexpr std::string_view kLfLineEnds = "lines end in LF only; DOS line ends (CR LF) are needed";

// Where LF line ends made one line of many, that is the story to tell.
void append_cause_of_too_long(const FailureFacts& facts, std::string& out) {
  if (!facts.lf_line_ends) return;
  out += ", as its ";
  out += kLfLineEnds;
}

void explain_open(const FailureFacts& facts, std::string& out) {
  const std::string_view file = file_opened_at(facts);
  // Where the number stands for more than one kind, the kind is what the
  // sysop must know.
  if (facts.cause == FsFailure::kNotRegularFile) {
    out += ": ";
    out += file;
    out += " is not a regular file";
    return;
  }
  if (facts.cause == FsFailure::kWouldWait) {
    out += ": ";
    out += file;
    out += " has no data to give yet, and a read would wait";
    return;
  }
  if (is(facts, ErrorNumber::kFileAlreadyOpen) && !facts.same_file_as.empty()) {
    out += ": ";
    out += file;
    out += " is the same file as ";
    out += facts.same_file_as;
    out += ", which it would destroy";
    return;
  }
  // A name the directory has no file for, or one that may not be opened,
  // is the whole story; other failures happened to the open.
  const bool about_the_name = is(facts, ErrorNumber::kFileNotFound) ||
                              is(facts, ErrorNumber::kAccessDenied) ||
                              is(facts, ErrorNumber::kPathNotFound);
  out += about_the_name ? ": " : " while opening ";
  out += file;
  if (!facts.refusal.empty()) {
    out += ": ";
    out += facts.refusal;
  }
}

void explain_settings_read(const FailureFacts& facts, std::string& out) {
  const std::uint64_t line = facts.location == Location::kReadTitle ? 1 : 2;
  if (is(facts, ErrorNumber::kInputPastEnd)) {
    out += ": ";
    out += facts.settings;
    if (facts.lf_line_ends) {
      out += ": ";
      out += kLfLineEnds;
      return;
    }
    out += " has no line ";
    out += std::to_string(line);
  } else if (is(facts, ErrorNumber::kTextTooLong)) {
    out += ": ";
    append_line_of(out, line, facts.settings);
    out += " is ";
    append_longer_than_the_limit(out);
    append_cause_of_too_long(facts, out);
  } else {
    out += " while reading ";
    append_line_of(out, line, facts.settings);
  }
}

void explain_listing_read(const FailureFacts& facts, std::string& out) {
  if (is(facts, ErrorNumber::kTextTooLong)) {
    out += ": ";
    append_line_of(out, facts.listing_line, facts.listing);
    out += " is ";
    append_longer_than_the_limit(out);
    append_cause_of_too_long(facts, out);
  } else {
    out += " while reading ";
    append_line_of(out, facts.listing_line, facts.listing);
  }
}

void explain_split(const FailureFacts& facts, std::string& out) {
  if (is(facts, ErrorNumber::kInvalidArgument)) {
    out += ": ";
    append_line_of(out, facts.listing_line, facts.listing);
    out += " is shorter than ";
    out += std::to_string(kShortestListingLine);
    out += " bytes";
  } else {
    out += " at ";
    append_line_of(out, facts.listing_line, facts.listing);
  }
}

void explain_entry_line(const FailureFacts& facts, std::string& out) {
  if (is(facts, ErrorNumber::kTextTooLong)) {
    out += ": ";
    append_line_of(out, facts.listing_line, facts.listing);
    out += " makes a line of ";
    out += facts.page;
    out += ' ';
    append_longer_than_the_limit(out);
    append_cause_of_too_long(facts, out);
  } else {
    out += " at ";
    append_line_of(out, facts.listing_line, facts.listing);
  }
}

void explain_page(const FailureFacts& facts, std::string& out) {
  if (is(facts, ErrorNumber::kTextTooLong)) {
    out += ": a line of ";
    out += facts.page;
    out += " would be ";
    append_longer_than_the_limit(out);
  } else {
    out += " while writing ";
    out += facts.page;
  }
}

// A held page means another job, not the file's mode: the line says so
// alone, without the meaning of 70 that would send the sysop to the mode.
bool is_held_page(const FailureFacts& facts) {
  return facts.cause == FsFailure::kLocked && operation_at(facts.location) == Operation::kOpen;
}

}  // namespace

void explain_failure(const FailureFacts& facts, std::string& out) {
  if (is_held_page(facts)) {
    out += "another run or process holds ";
    out += file_opened_at(facts);
    return;
  }
  out += error_meaning(facts.error);
  switch (operation_at(facts.location)) {
    case Operation::kOpen:
      explain_open(facts, out);
      break;
    case Operation::kSettingsRead:
      explain_settings_read(facts, out);
      break;
    case Operation::kListingRead:
      explain_listing_read(facts, out);
      break;
    case Operation::kSplit:
      explain_split(facts, out);
      break;
    case Operation::kEntryLine:
      explain_entry_line(facts, out);
      break;
    case Operation::kPage:
      explain_page(facts, out);
      break;
    case Operation::kClosePage:
      out += " while closing ";
      out += facts.page;
      break;
    case Operation::kOther:
      break;
  }
}

}  // namespace varnock
