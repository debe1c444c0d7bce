/*
 * Converts calendar dates to day numbers and back, and turns the routine's journals and its list
 * of days done into lines of text that can be read again. A caller makes the text with text_of and
 * stores it through write_whole; later read_lines splits the file, and the parse overload for the
 * same type takes the lines. A text_of and its parse must change together, since parse checks the
 * words and their order. A parse that returns false may already have filled part of its result.
 */
#include "state.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "dos_text.h"
#include "fd.h"
#include "platform.h"

namespace kel::day {

int64_t days_of(const Date& d) {
  // Counted from 1 March, so that a leap day ends its year.
  const int64_t y = d.year - (d.month <= 2);
  // Division truncates toward zero, so a negative year is first moved down by 399 to land in the
  // era below: -1 gives -400 / 400 = -1, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // March is month 0 here, and (153 * m + 2) / 5 gives the days before month m: 0, 31, 61 and so
  // on. For 1970-01-01 m is 10, doy 306 and doe 135080 in era 4, so the result is 0.
  const int64_t doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date date_of(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  // Takes the leap days out of doe before dividing, so that the last day of a leap year does not
  // spill into the next year. The doe of 1970-01-01 gives (135080 - 92 + 3 - 0) / 365 = 369.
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
  // The trip to a day number and back refuses a day that its month lacks: 2026-02-30 comes back as
  // 2026-03-02.
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31 &&
         date_of(days_of(d)) == d;
}

Date today() {
  // The month from local_time counts from 0, that of Date from 1.
  const LocalTime t = local_time(static_cast<int64_t>(time(nullptr)));
  return {t.year, t.month + 1, t.day};
}

bool write_whole(const std::string& path, const std::string& text) {
  std::string bytes;
  for (char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  std::string temp;
  Fd fd(create_temp_beside(path.c_str(), temp));
  if (!fd.valid()) return false;
  // The order matters: the bytes are synced and the file closed before the rename, so that path is
  // not given to contents still unwritten. The first step that fails skips the rest.
  const bool ok = write_at(fd.get(), bytes.data(), bytes.size(), 0) && sync_file(fd.get()) &&
                  fd.close() && replace_file(temp.c_str(), path.c_str());
  if (!ok) {
    remove_file(temp.c_str());
    return false;
  }
  return sync_folder(path.c_str());
}

int read_lines(const std::string& path, std::vector<std::string>& lines) {
  // Cleared first, so that 0 and an early -1 come with an empty list.
  lines.clear();
  PathInfo info;
  if (!path_info(path.c_str(), info)) return -1;
  if (info.kind == PathInfo::kMissing) return 0;
  DosInput in;
  // The routine's own files are small; one that is not cannot be one.
  if (!open_input(in, path.c_str(), "") || in.info.size > 1 << 20) return -1;
  begin_pass(in, false);
  std::string line;
  while (read_line(in, line)) lines.push_back(line);
  return 1;
}

namespace {

// Splits a line at blanks.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    // A run of blanks gives no empty words; a tab does not split.
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

bool parse_offset(const std::string& text, int64_t& at) {
  // Any 18 digits fit an int64_t, so atoll cannot overflow; a sign is refused.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  at = atoll(text.c_str());
  return true;
}

}  // namespace

std::string text_of(const TossJournal& j) {
  return "toss " + j.log + "\nTOSS.ANS " + std::to_string(j.ansi_at) + "\nTOSS.ASC " +
         std::to_string(j.ascii_at) + "\n";
}

bool parse(const std::vector<std::string>& lines, TossJournal& j) {
  // The log's name is the rest of its line, not a word, so it may hold blanks.
  if (lines.size() != 3 || lines[0].compare(0, 5, "toss ") != 0 || lines[0].size() <= 5)
    return false;
  j.log = lines[0].substr(5);
  const auto ansi = words(lines[1]), ascii = words(lines[2]);
  return ansi.size() == 2 && ansi[0] == "TOSS.ANS" && parse_offset(ansi[1], j.ansi_at) &&
         ascii.size() == 2 && ascii[0] == "TOSS.ASC" && parse_offset(ascii[1], j.ascii_at);
}

std::string text_of(const EventJournal& e) {
  return "event " + text_of(e.run) + "\ncovers " + text_of(e.first) + " " + text_of(e.last) +
         "\nkeep " + e.keep + "\nphase " + std::to_string(e.phase) + "\n";
}

bool parse(const std::vector<std::string>& lines, EventJournal& e) {
  if (lines.size() != 4) return false;
  const auto run = words(lines[0]), covers = words(lines[1]), keep = words(lines[2]),
             phase = words(lines[3]);
  int64_t n = 0;
  // parse_offset sets n, so it must run before n is compared; phases 0 to 9 pass. The kept name
  // has to be one word: an empty name or one with a blank does not read back.
  if (run.size() != 2 || run[0] != "event" || !parse_date(run[1], e.run) || covers.size() != 3 ||
      covers[0] != "covers" || !parse_date(covers[1], e.first) ||
      !parse_date(covers[2], e.last) || keep.size() != 2 || keep[0] != "keep" ||
      phase.size() != 2 || phase[0] != "phase" || !parse_offset(phase[1], n) || n > 9)
    return false;
  e.keep = keep[1];
  e.phase = static_cast<int>(n);
  return e.keep.find_first_of("/\\") == std::string::npos;
}

std::string text_of(const std::vector<DayDone>& days) {
  std::string text;
  for (const DayDone& d : days)
    text += "done " + text_of(d.run) + " covers " + text_of(d.first) + " " + text_of(d.last) +
            " keep " + d.keep + "\n";
  return text;
}

// One faulty line, even an empty one, fails the whole list. No lines at all make a good, empty
// list, which suits a file that does not exist yet.
bool parse(const std::vector<std::string>& lines, std::vector<DayDone>& days) {
  days.clear();
  for (const std::string& line : lines) {
    const auto w = words(line);
    DayDone d;
    if (w.size() != 7 || w[0] != "done" || !parse_date(w[1], d.run) || w[2] != "covers" ||
        !parse_date(w[3], d.first) || !parse_date(w[4], d.last) || w[5] != "keep" ||
        w[6].find_first_of("/\\") != std::string::npos)
      return false;
    d.keep = w[6];
    days.push_back(d);
  }
  return true;
}

}  // namespace kel::day
