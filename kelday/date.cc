/*
 * Turns dates into a count of days and back, so that comparing them and stepping over the ends of
 * months and years is plain integer arithmetic. parse_date uses the same round trip to refuse days
 * that a month does not have.
 */
#include "date.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform.h"

namespace kel::day {

int64_t days_of(const Date& d) {
  // Counted from 1 March, so that a leap day ends its year.
  const int64_t y = d.year - (d.month <= 2);
  // Division cuts toward zero, so a negative year is lowered first: -1 becomes -400 and falls in
  // era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // March is month 0 here: 1 March gives 0, and 1 April (153 * 1 + 2) / 5 = 31.
  const int64_t doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + doe - 719468;
}

Date date_of(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  Date d;
  d.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  d.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  d.year = static_cast<int>(yoe + era * 400 + (d.month <= 2));
  return d;
}

std::string text_of(const Date& d) {
  char text[32];
  snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

std::string name_of(const Date& d) {
  char text[32];
  snprintf(text, sizeof text, "%04d%02d%02d", d.year, d.month, d.day);
  return text;
}

bool parse_date(const std::string& text, Date& d) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  d.year = atoi(text.substr(0, 4).c_str());
  d.month = atoi(text.substr(5, 2).c_str());
  d.day = atoi(text.substr(8, 2).c_str());
  // 2026-02-30 passes the ranges but comes back as 2 March, and so is refused. By then d has been
  // overwritten.
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31 &&
         date_of(days_of(d)) == d;
}

LocalNow local_now() {
  const LocalTime t = local_time(static_cast<int64_t>(time(nullptr)));
  return {{t.year, t.month + 1, t.day}, t.hour};
}

}  // namespace kel::day
