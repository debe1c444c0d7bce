// Calendar dates as the routine keeps them: the day of a toss, of a report
// and of an event.
#pragma once

#include <cstdint>
#include <string>

namespace kel::day {

struct Date {
  int year = 0, month = 0, day = 0;  // month 1 to 12
  bool operator==(const Date& o) const {
    return year == o.year && month == o.month && day == o.day;
  }
  bool operator!=(const Date& o) const { return !(*this == o); }
};

// Days since 1970-01-01, and back; for any date of the proleptic Gregorian
// calendar.
int64_t days_of(const Date& d);
Date date_of(int64_t days);
inline Date next_day(const Date& d) { return date_of(days_of(d) + 1); }
inline Date day_before(const Date& d) { return date_of(days_of(d) - 1); }
inline bool before(const Date& a, const Date& b) { return days_of(a) < days_of(b); }

// "2026-12-24", and "20261224" for a file name.
std::string text_of(const Date& d);
std::string name_of(const Date& d);
// Reads "2026-12-24"; false for anything else.
bool parse_date(const std::string& text, Date& d);

// The local date and hour now.
struct LocalNow {
  Date date;
  int hour = 0;
};
LocalNow local_now();

}  // namespace kel::day
