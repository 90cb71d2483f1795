#include "conversion/date_time_text.h"

namespace varnock {
namespace {

constexpr int kRoundUpFromHundredths = 50;

// Two decimal digits of a value from 0 to 99, with a leading zero.
void append_two_digits(std::string& text, int value) {
  text.push_back(static_cast<char>('0' + value / 10));
  text.push_back(static_cast<char>('0' + value % 10));
}

// The last four digits of the year, so that years the DOS clock could not
// hold still give ten characters.
void append_year(std::string& text, int year) {
  const int last_four = ((year % 10000) + 10000) % 10000;
  append_two_digits(text, last_four / 100);
  append_two_digits(text, last_four % 100);
}

}  // namespace

std::string date_text(Clock& clock) {
  std::string text;
  text.reserve(10);
  const LocalDate date = clock.today();
  append_two_digits(text, date.month);
  text.push_back('-');
  append_two_digits(text, date.day);
  text.push_back('-');
  append_year(text, date.year);
  return text;
}

std::string time_text(Clock& clock) {
  std::string text;
  text.reserve(8);
  LocalTimeOfDay time = clock.time_of_day();
  if (time.hundredths >= kRoundUpFromHundredths && ++time.second == 60) {
    time.second = 0;
    if (++time.minute == 60) {
      time.minute = 0;
      if (++time.hour == 24) time.hour = 0;
    }
  }
  append_two_digits(text, time.hour);
  text.push_back(':');
  append_two_digits(text, time.minute);
  text.push_back(':');
  append_two_digits(text, time.second);
  return text;
}

}  // namespace varnock
