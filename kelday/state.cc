/*
 * Keeps the routine's state as a text file, one record a line, each led by a keyword. text_of()
 * and parse() are two halves of one format and must change together: parse() refuses unknown
 * keywords and malformed lines. write_whole() replaces the file in one step and read_lines() gives
 * back the lines that parse() takes. The marks of message bases are found and moved on by their
 * path.
 */
#include "state.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos_text.h"
#include "fd.h"
#include "platform.h"

namespace kel::day {

namespace {

// Compared as a whole line, so a file with any other number after the name is refused.
constexpr char kHeader[] = "kelday-state 1";

// Splits off the first n words of a line; the rest, which may hold blanks,
// is a path.
bool split(const std::string& line, size_t n, std::vector<std::string>& words, std::string& rest) {
  // Words are parted by exactly one blank; an empty word or too few words fail. With n = 2,
  // "archived 120 /a b" gives "archived", "120" and the rest "/a b"; a line that ends with its nth
  // word gives an empty rest.
  words.clear();
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t end = line.find(' ', at);
    if (end == std::string::npos) {
      if (i + 1 != n) return false;
      words.push_back(line.substr(at));
      rest.clear();
      return !words.back().empty();
    }
    if (end == at) return false;
    words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  rest = line.substr(at);
  return true;
}

bool parse_number(const std::string& text, int64_t& n) {
  // Eighteen digits always fit an int64_t, so atoll cannot overflow, and without a sign the result
  // is never negative.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  n = atoll(text.c_str());
  return true;
}

bool parse_stem(const std::string& text) {
  // A stem is a single file name of at most 63 bytes: a slash could lead to another folder, and a
  // blank would split it in two when its line is read back.
  return !text.empty() && text.size() < 64 && text.find_first_of("/\\ ") == std::string::npos &&
         text[0] != '.';
}

std::string line_of(const Report& r) { return text_of(r.date) + " " + r.stem; }

std::string line_of(const BaseMark& m) {
  // The path comes last because it alone may hold blanks. parse_mark() reads the fields in this
  // same order.
  return std::string(1, m.format) + " " + (m.present ? "1 " : "0 ") + std::to_string(m.number) +
         " " + std::to_string(m.id) + " " + std::to_string(m.id2) + " " + m.path;
}

bool parse_unsigned(const std::string& text, uint64_t& n) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  // Twenty digits can still exceed 64 bits, which strtoull reports only through errno; it does not
  // clear an old value, hence the reset.
  errno = 0;
  n = strtoull(text.c_str(), nullptr, 10);
  return errno == 0;
}

bool parse_mark(const std::string& line, BaseMark& m) {
  std::vector<std::string> w;
  std::string rest;
  uint64_t number = 0;
  // Six words, as the keyword, base or toss-base, is the first. The number is read as 64 bits and
  // checked, so that the cast below cannot cut it short.
  if (!split(line, 6, w, rest) || w[1].size() != 1 || !strchr("jsm", w[1][0]) ||
      (w[2] != "0" && w[2] != "1") || !parse_unsigned(w[3], number) || number > 0xFFFFFFFF ||
      !parse_unsigned(w[4], m.id) || !parse_unsigned(w[5], m.id2) || !recordable(rest))
    return false;
  m.format = w[1][0];
  m.present = w[2] == "1";
  m.number = static_cast<uint32_t>(number);
  m.path = rest;
  return true;
}

}  // namespace

// The result points into `marks` and holds only until that vector changes; null means that the
// base has no mark.
const BaseMark* mark_of(const std::vector<BaseMark>& marks, const std::string& path) {
  for (const BaseMark& m : marks)
    if (m.path == path) return &m;
  return nullptr;
}

// Marks of bases that are not in `reached` stay as they are; a path seen for the first time is
// added at the end.
void move_marks(std::vector<BaseMark>& marks, const std::vector<BaseMark>& reached) {
  for (const BaseMark& r : reached) {
    auto at = std::find_if(marks.begin(), marks.end(),
                           [&](const BaseMark& m) { return m.path == r.path; });
    if (at == marks.end())
      marks.push_back(r);
    else
      *at = r;
  }
}

// The newest date among the report last shown and those set aside. The day still open does not
// count; without any closed day the result is empty.
std::optional<Date> State::last_closed() const {
  std::optional<Date> last;
  if (done) last = done->date;
  for (const Report& r : aside)
    if (!last || before(*last, r.date)) last = r.date;
  return last;
}

bool recordable(const std::string& path) {
  // A line end inside a path would split its record, so control bytes are refused, as is an empty
  // path; bytes above 0x7F are allowed.
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7F) return false;
  return !path.empty();
}

std::string text_of(const State& s) {
  std::string t = std::string(kHeader) + "\n";
  if (s.day) t += "day " + text_of(*s.day) + "\n";
  for (const Report& r : s.aside) t += "aside " + line_of(r) + "\n";
  if (s.done) t += "done " + line_of(*s.done) + " ran " + text_of(s.event_ran) + "\n";
  // Zero stands for no names recorded, which is why hash_of() never returns it.
  if (s.names) {
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(s.names));
    t += std::string("names ") + hex + "\n";
  }
  if (s.toss) {
    const TossRecord& r = *s.toss;
    // Written before the other toss lines, because parse() refuses those until it has seen this
    // one.
    t += "toss " + std::to_string(r.from) + " " + std::to_string(r.to) + " " +
         std::to_string(r.ans_at) + " " + std::to_string(r.asc_at) + " " +
         std::to_string(r.ans_size) + " " + std::to_string(r.asc_size) + "\n";
    // A source or archive that is empty is left out, since parse() accepts no keyword without a
    // path after it.
    if (!r.source.empty()) t += "toss-source " + r.source + "\n";
    if (!r.archive.empty()) t += "toss-archive " + r.archive + "\n";
    t += "toss-input " + r.input + "\n";
    t += "toss-areas " + r.areas + "\n";
    if (r.from_bases) t += "toss-from-bases\n";
    for (const BaseMark& m : r.reach) t += "toss-base " + line_of(m) + "\n";
  }
  for (const Archived& a : s.archived) t += "archived " + std::to_string(a.size) + " " + a.path + "\n";
  for (const LogSeen& l : s.logs)
    t += "log " + text_of(l.ran) + " " + (l.found ? text_of(*l.found) : "never") + " " + l.path +
         "\n";
  if (s.marked) t += "marked\n";
  for (const BaseMark& m : s.bases) t += "base " + line_of(m) + "\n";
  return t;
}

bool parse(const std::vector<std::string>& lines, State& s) {
  // Starts from an empty state, so nothing of the caller's old one mixes in. The result counts
  // only when true is returned.
  s = State();
  if (lines.empty() || lines[0] != kHeader) return false;
  std::vector<std::string> w;
  std::string rest;
  bool toss = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::string key = line.substr(0, line.find(' '));
    Date d;
    if (key == "day") {
      if (!split(line, 2, w, rest) || !rest.empty() || !parse_date(w[1], d) || s.day) return false;
      s.day = d;
    } else if (key == "aside" || key == "done") {
      const bool done = key == "done";
      // An aside line has three words, as in "aside DATE STEM"; a done line has five, "done DATE
      // STEM ran DATE", the second date being the day the event ran.
      if (!split(line, done ? 5 : 3, w, rest) || !rest.empty() || !parse_date(w[1], d) ||
          !parse_stem(w[2]))
        return false;
      if (!done) {
        s.aside.push_back({d, w[2]});
        continue;
      }
      if (s.done || w[3] != "ran" || !parse_date(w[4], s.event_ran)) return false;
      s.done = Report{d, w[2]};
    } else if (key == "names") {
      if (!split(line, 2, w, rest) || !rest.empty() || w[1].size() != 16 ||
          w[1].find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
      s.names = strtoull(w[1].c_str(), nullptr, 16);
    } else if (key == "toss") {
      int64_t n[6];
      if (!split(line, 7, w, rest) || !rest.empty() || s.toss) return false;
      for (int k = 0; k < 6; ++k)
        if (!parse_number(w[k + 1], n[k])) return false;
      s.toss = TossRecord();
      TossRecord& r = *s.toss;
      r.from = n[0], r.to = n[1], r.ans_at = n[2], r.asc_at = n[3], r.ans_size = n[4],
      r.asc_size = n[5];
      toss = true;
    } else if (key == "toss-source" || key == "toss-archive" || key == "toss-input" ||
               key == "toss-areas") {
      if (!toss || !split(line, 1, w, rest) || !recordable(rest)) return false;
      TossRecord& r = *s.toss;
      (key == "toss-source" ? r.source
       : key == "toss-archive" ? r.archive
       : key == "toss-input"   ? r.input
                               : r.areas) = rest;
    } else if (key == "archived") {
      int64_t size = 0;
      if (!split(line, 2, w, rest) || !parse_number(w[1], size) || !recordable(rest)) return false;
      s.archived.push_back({size, rest});
    } else if (key == "log") {
      LogSeen l;
      if (!split(line, 3, w, rest) || !parse_date(w[1], l.ran) || !recordable(rest)) return false;
      if (w[2] != "never") {
        if (!parse_date(w[2], d)) return false;
        l.found = d;
      }
      l.path = rest;
      s.logs.push_back(l);
    } else if (key == "toss-from-bases") {
      if (!toss || line != key) return false;
      s.toss->from_bases = true;
    } else if (key == "toss-base" || key == "base") {
      BaseMark m;
      // The test of `toss` must come before s.toss is used below; a toss-base line without its
      // toss line would otherwise reach into an empty optional.
      if ((key == "toss-base" && !toss) || !parse_mark(line, m)) return false;
      (key == "base" ? s.bases : s.toss->reach).push_back(m);
    } else if (key == "marked") {
      if (line != key) return false;
      s.marked = true;
    } else {
      return false;
    }
  }
  // What single lines cannot show is checked at the end: a toss needs its input and areas, a
  // source unless it came from the bases, and a range that does not run backwards.
  return !s.toss || ((!s.toss->source.empty() || s.toss->from_bases) && !s.toss->input.empty() && !s.toss->areas.empty() &&
                     s.toss->from <= s.toss->to);
}

bool write_whole(const std::string& path, const std::string& text) {
  std::string bytes;
  for (char c : text) {
    // The text comes with LF ends and is stored with CR LF, so it must not hold a CR before its
    // line ends already.
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  std::string temp;
  Fd fd(create_temp_beside(path.c_str(), temp));
  if (!fd.valid()) return false;
  // The order is what protects the old file: the new bytes are written, synced and closed before
  // the rename, so a stop at any point leaves either the old state or the new one whole. A failed
  // step skips the rest and the temporary file is removed.
  const bool ok = write_at(fd.get(), bytes.data(), bytes.size(), 0) && sync_file(fd.get()) &&
                  fd.close() && replace_file(temp.c_str(), path.c_str());
  if (!ok) {
    remove_file(temp.c_str());
    return false;
  }
  return sync_folder(path.c_str());
}

// Returns 1 when read, 0 when there is no file and -1 when it cannot be used, so that callers can
// tell a first run from a damaged state.
int read_lines(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  PathInfo info;
  if (!path_info(path.c_str(), info)) return -1;
  if (info.kind == PathInfo::kMissing) return 0;
  if (info.kind != PathInfo::kFile) return -1;
  DosInput in;
  // The routine's own files are small; one that is not cannot be one.
  if (!open_input(in, path.c_str(), "") || in.info.size > 64 << 20) return -1;
  begin_pass(in, false);
  std::string line;
  while (read_line(in, line)) lines.push_back(line);
  // read_line() ends the loop on an error as well as at the end of the file, so only this tells a
  // complete read from a broken one.
  return in.error ? -1 : 1;
}

uint64_t hash_of(const std::string& text) {
  // Each byte is mixed in by XOR and then multiplied, modulo 2^64. The result is kept in the state
  // file, so other constants would make every stored hash differ.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h ? h : 1;
}

}  // namespace kel::day
