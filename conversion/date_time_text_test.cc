// The footer's date and time texts: month-day-year, and the 24-hour time
// rounded to the second with its carry stopping at the hour.

#include "conversion/date_time_text.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/memory_clock.h"

namespace varnock {
namespace {

struct DateCase {
  LocalDate date;
  const char* text;
};

TEST(DateTextTest, IsMonthDayYear) {
  // Single-digit months and days are mixed with two-digit ones, so that a lost leading zero or a
  // swapped month and day shows: {2099, 10, 9} must give "10-09-2099".
  const DateCase cases[] = {
      {{2024, 1, 5}, "01-05-2024"},  {{1999, 12, 31}, "12-31-1999"}, {{2000, 3, 1}, "03-01-2000"},
      {{2099, 10, 9}, "10-09-2099"}, {{1900, 1, 1}, "01-01-1900"},   {{1980, 1, 1}, "01-01-1980"},
      {{2000, 1, 1}, "01-01-2000"},  {{2009, 9, 30}, "09-30-2009"},
  };
  for (const DateCase& c : cases) {
    MemoryClock clock;
    clock.date = c.date;
    EXPECT_EQ(date_text(clock), c.text) << c.text;
  }
}

TEST(DateTextTest, YearsTheDosClockCannotHoldStillGiveTenCharacters) {
  // append_year keeps only the last four digits: 12345 % 10000 is 2345, written as 23 and then 45.
  // The length therefore stays fixed whatever the year.
  const DateCase cases[] = {
      {{2100, 1, 1}, "01-01-2100"},
      {{2150, 6, 15}, "06-15-2150"},
      {{1899, 12, 31}, "12-31-1899"},
      {{12345, 1, 1}, "01-01-2345"},
  };
  for (const DateCase& c : cases) {
    MemoryClock clock;
    clock.date = c.date;
    EXPECT_EQ(date_text(clock), c.text) << c.text;
  }
}

struct TimeCase {
  LocalTimeOfDay time;
  const char* text;
};

TEST(TimeTextTest, IsTheTwentyFourHourTimeRoundedToTheSecond) {
  // The rows with 49 and 50 hundredths pin the threshold of the rounding. For {9, 59, 59, 99} the
  // second reaches 60 and wraps to 0, the minute does the same, and the hour goes from 9 to 10.
  const TimeCase cases[] = {
      {{14, 7, 9, 0}, "14:07:09"},    {{14, 7, 9, 49}, "14:07:09"},
      {{14, 7, 9, 50}, "14:07:10"},   {{14, 7, 9, 99}, "14:07:10"},
      {{14, 7, 59, 50}, "14:08:00"},  {{9, 59, 59, 99}, "10:00:00"},
      {{9, 59, 59, 49}, "09:59:59"},  {{0, 0, 0, 0}, "00:00:00"},
      {{0, 0, 0, 49}, "00:00:00"},    {{12, 0, 0, 0}, "12:00:00"},
      {{23, 59, 58, 50}, "23:59:59"}, {{23, 59, 59, 49}, "23:59:59"},
      {{23, 59, 59, 50}, "00:00:00"}, {{23, 59, 59, 75}, "00:00:00"},
  };
  for (const TimeCase& c : cases) {
    MemoryClock clock;
    clock.time = c.time;
    EXPECT_EQ(time_text(clock), c.text) << c.text;
  }
}

TEST(TimeTextTest, TheCarryPastMidnightLeavesTheDateAlone) {
  MemoryClock clock;
  clock.date = {1999, 12, 31};
  clock.time = {23, 59, 59, 75};
  const std::string date = date_text(clock);
  const std::string time = time_text(clock);
  EXPECT_EQ("Last Updated: " + date + " at " + time, "Last Updated: 12-31-1999 at 00:00:00");
}

TEST(TimeTextTest, MidnightPassingBetweenTheTwoReadingsPairsTheOldDateWithTheNewTime) {
  MemoryClock clock;
  clock.date = {1999, 12, 31};
  // 20 hundredths round down, so this reading would give "23:59:59". The "00:00:00" expected below
  // can come only from the reading set for after the date's, as nothing ties the two functions to
  // one moment.
  clock.time = {23, 59, 59, 20};
  clock.time_after_date_read = {0, 0, 0, 10};
  EXPECT_EQ(date_text(clock), "12-31-1999");
  EXPECT_EQ(time_text(clock), "00:00:00");
}

TEST(DateTimeTextTest, EachTextReadsTheClockAnew) {
  MemoryClock clock;
  // The counters show that each function takes one reading of its own kind and none of the other.
  // The second half changes the clock to show that no earlier text is kept.
  EXPECT_EQ(date_text(clock), "01-05-2024");
  EXPECT_EQ(clock.date_reads, 1);
  EXPECT_EQ(clock.time_reads, 0);
  EXPECT_EQ(time_text(clock), "14:07:09");
  EXPECT_EQ(clock.time_reads, 1);
  EXPECT_EQ(clock.date_reads, 1);

  clock.date = {2000, 3, 1};
  clock.time = {8, 30, 0, 0};
  EXPECT_EQ(date_text(clock), "03-01-2000");
  EXPECT_EQ(time_text(clock), "08:30:00");
  EXPECT_EQ(clock.date_reads, 2);
  EXPECT_EQ(clock.time_reads, 2);
}

TEST(DateTimeTextTest, EveryDateIsTenAndEveryTimeEightCharactersLong) {
  MemoryClock clock;
  for (int year = 1900; year <= 2099; year += 7) {
    for (int month = 1; month <= 12; ++month) {
      // date_text formats without a calendar check, so day 31 can go with February too.
      for (const int day : {1, 9, 10, 28, 31}) {
        clock.date = {year, month, day};
        ASSERT_EQ(date_text(clock).size(), 10U) << year << "-" << month << "-" << day;
      }
    }
  }
  for (int hour = 0; hour < 24; ++hour) {
    for (int minute = 0; minute < 60; ++minute) {
      for (const int second : {0, 9, 30, 59}) {
        for (const int hundredths : {0, 49, 50, 99}) {
          clock.time = {hour, minute, second, hundredths};
          const std::string text = time_text(clock);
          // The length comes first because the positions and substr calls below rely on it.
          ASSERT_EQ(text.size(), 8U) << text;
          ASSERT_EQ(text[2], ':') << text;
          ASSERT_EQ(text[5], ':') << text;
          // Texts of two digits each sort as their numbers do, so a string comparison is enough. A
          // carry that left 60 in the minute or second would fail the two checks after this one.
          ASSERT_LE(text.substr(0, 2), "23") << text;
          ASSERT_LE(text.substr(3, 2), "59") << text;
          ASSERT_LE(text.substr(6, 2), "59") << text;
        }
      }
    }
  }
}

}  // namespace
}  // namespace varnock
