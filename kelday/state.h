// What the daily routine keeps between its runs, in small files of the
// bulletin folder, each written whole or not at all: the toss being
// reported, the daily event under way, and the days done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kel::day {

// A calendar date.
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

// "2026-12-24", and "20261224" for a file name.
std::string text_of(const Date& d);
std::string name_of(const Date& d);
// Reads "2026-12-24"; false for anything else.
bool parse_date(const std::string& text, Date& d);

// The local date now.
Date today();

// Writes text, each LF as CR LF, to path whole: beside it, synced, renamed
// over it and its folder synced. False on any failure, the old file left.
bool write_whole(const std::string& path, const std::string& text);

// Reads the lines of a small file of the routine. Returns 1 when it did, 0
// when there is no such file, -1 when it cannot be read.
int read_lines(const std::string& path, std::vector<std::string>& lines);

// The toss being reported: written before keltos runs, removed once its
// outcome is settled. Where each bulletin's section begins, as a reader
// sees it then: the offset of its first Ctrl-Z or its end, or, for a
// bulletin that keltos is to create, the end of its title block.
struct TossJournal {
  std::string log;  // the spooled log, its full name
  int64_t ansi_at = 0, ascii_at = 0;
};
std::string text_of(const TossJournal& j);
bool parse(const std::vector<std::string>& lines, TossJournal& j);

// The daily event under way, and how far it got.
struct EventJournal {
  Date run;          // the date it runs on
  Date first, last;  // the days it covers
  std::string keep;  // the name its report is kept under
  int phase = 0;     // the steps done
};
std::string text_of(const EventJournal& e);
bool parse(const std::vector<std::string>& lines, EventJournal& e);

// One daily event done: when it ran, the days it covered and where its
// report is kept.
struct DayDone {
  Date run, first, last;
  std::string keep;
};
std::string text_of(const std::vector<DayDone>& days);
bool parse(const std::vector<std::string>& lines, std::vector<DayDone>& days);

}  // namespace kel::day
