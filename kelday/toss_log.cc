#include "toss_log.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "fd.h"
#include "key.h"
#include "pattern.h"
#include "platform.h"
#include "run.h"
#include "text.h"

namespace kel::day {

namespace {

// The word a tosser.pat line begins with, and the rest.
bool split_keyword(const std::string& line, std::string& keyword, std::string& rest) {
  static const char* const kKeywords[] = {"count",    "total",  "outside", "begin",
                                          "complete", "remote", "summary"};
  for (const char* k : kKeywords) {
    const size_t n = strlen(k);
    if (line.compare(0, n, k) == 0 && line.size() > n && (line[n] == ' ' || line[n] == '\t')) {
      keyword = k;
      rest = line.substr(line.find_first_not_of(" \t", n));
      return true;
    }
  }
  return false;
}

std::string check(const std::string& pattern, bool with_tag, bool with_count) {
  Pattern p;
  const std::string wrong = parse_pattern(pattern, p, with_tag);
  if (!wrong.empty()) return "the pattern " + wrong;
  if (with_count && !p.has_count) return "the pattern has no {count}";
  return "";
}

// Matchers for patterns, when they are given: a line matches by the first
// that takes it.
struct Lines {
  std::vector<Pattern> patterns;
  std::vector<LineMatcher> matchers;
  Lines(const std::vector<std::string>& texts, bool with_tag) {
    patterns.resize(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) parse_pattern(texts[i], patterns[i], with_tag);
    for (const Pattern& p : patterns) matchers.emplace_back(p);
  }
  Lines(const std::string& text, bool with_tag)
      : Lines(text.empty() ? std::vector<std::string>() : std::vector<std::string>{text},
              with_tag) {}
  void feed(const char* p, size_t n) {
    for (LineMatcher& m : matchers) m.feed(p, n);
  }
  bool end(Match& m) {
    bool matched = false;
    for (LineMatcher& l : matchers) {
      Match each;
      if (l.end_line(each) && !matched) {
        m = each;
        matched = true;
      }
    }
    return matched;
  }
};

// The count that kelfeed takes of a count line, which kelday adds up too.
bool counts(const Match& m, const TosserPattern& p) {
  return !m.tag_too_long && !m.count_too_big && check_tag(m.tag) == TagCheck::kGood &&
         std::find(p.outside.begin(), p.outside.end(), m.tag) == p.outside.end();
}

// Reads a file's lines in pieces, CRs left out as DOS text has them, but
// every Ctrl-Z an ordinary byte: `piece` gets each piece of a line, `end`
// the line's start offset once it ends.
template <typename Piece, typename End>
void each_raw_line(const std::string& path, Piece piece, End end) {
  Fd fd(open_read_no_link(path.c_str()));
  if (!fd.valid()) fail("kelday: cannot read %s\n", path.c_str());
  char block[kBlockSize];
  int64_t at = 0, line_at = 0;
  bool open = false;
  for (int64_t got; (got = read_at(fd.get(), block, sizeof block, at)) != 0; at += got) {
    if (got < 0) fail("kelday: cannot read %s\n", path.c_str());
    const char* p = block;
    const char* stop = block + got;
    while (p < stop) {
      const char* lf = static_cast<const char*>(memchr(p, '\n', stop - p));
      const char* piece_end = lf ? lf : stop;
      for (const char* q = p; q < piece_end;) {
        const char* cr = static_cast<const char*>(memchr(q, '\r', piece_end - q));
        const char* e = cr ? cr : piece_end;
        if (e > q) piece(q, static_cast<size_t>(e - q));
        q = cr ? cr + 1 : piece_end;
      }
      open = true;
      if (!lf) break;
      end(line_at);
      open = false;
      line_at = at + (lf + 1 - block);
      p = lf + 1;
    }
  }
  if (open && line_at < at) end(line_at);
}

}  // namespace

std::string parse_tosser_pattern(DosInput& file, TosserPattern& p) {
  p = TosserPattern();
  begin_pass(file, false);
  std::string line;
  bool first = true;
  for (int n = 1; read_line(file, line); ++n) {
    const std::string where = "line " + std::to_string(n) + ": ";
    if (line.empty() || line[0] == '#') continue;
    std::string keyword, rest;
    if (!split_keyword(line, keyword, rest)) {
      // The first line is the count pattern, as it always was.
      if (!first)
        return where +
               "begins with none of count, total, outside, begin, complete, remote and summary";
      keyword = "count";
      rest = line;
    }
    first = false;
    std::string wrong;
    if (keyword == "count") {
      p.count.push_back(rest);
      wrong = check(rest, true, false);
    } else if (keyword == "remote") {
      p.remote.push_back(rest);
      wrong = check(rest, false, false);
    } else if (keyword == "summary") {
      p.summary = rest;
      wrong = check(rest, false, false);
    } else if (keyword == "total") {
      p.total = rest;
      wrong = check(rest, false, true);
    } else if (keyword == "begin") {
      p.begin = rest;
      wrong = check(rest, false, false);
    } else if (keyword == "complete") {
      p.complete = rest;
      wrong = check(rest, false, false);
    } else {
      for (size_t at = 0; at < rest.size();) {
        const size_t end = std::min(rest.find_first_of(" \t", at), rest.size());
        if (end > at) p.outside.push_back(rest.substr(at, end - at));
        at = end + 1;
      }
    }
    if (!wrong.empty()) return where + wrong;
  }
  if (p.count.empty()) return "there is no count pattern";
  if (!p.remote.empty() && p.summary.empty()) return "remote lines need a summary line";
  return "";
}

void check_toss_log(DosInput& log, const TosserPattern& p,
                    const std::function<void(const std::string&)>& warn) {
  Lines count(p.count, true), total(p.total, false), begin(p.begin, false),
      complete(p.complete, false);
  // A tosser writes one count line an area a toss; the areas of a second
  // one, or of one that alone claims more than the total, look forged. Only
  // the first few areas of a toss are kept, so that memory stays fixed.
  constexpr size_t kAreasKept = 64;
  struct Area {
    std::string tag;
    int lines = 0;
    int64_t most = 0;
  };
  // The toss the lines belong to: one for the whole log, unless tosser.pat
  // says how one begins.
  struct Toss {
    uint64_t began = 0;  // its first line, 0 for the whole log
    bool completed = false;
    bool has_count = false;  // a count line of its own
    int64_t sum = 0;
    std::optional<int64_t> total;
    std::vector<Area> areas;
  };
  std::optional<Toss> toss;
  if (p.begin.empty()) toss = Toss();
  auto close = [&] {
    if (!toss) return;
    const std::string which =
        toss->began == 0 ? "the toss" : "the toss begun in line " + std::to_string(toss->began);
    if (!p.complete.empty() && !toss->completed)
      warn(which + " did not complete: what it stored is in no count line");
    if (toss->total && *toss->total > 0 && !toss->has_count) {
      warn(which + " gives a total of " + std::to_string(*toss->total) +
           " but no count line: the tosser logs no area lines at its log level (crashmail "
           "needs LOGLEVEL 3 or more)");
    } else if (toss->total && *toss->total != toss->sum) {
      std::string forged;
      for (const Area& a : toss->areas)
        if (a.lines > 1 || a.most > *toss->total) forged += (forged.empty() ? "" : ", ") + a.tag;
      warn("the counts of " + which + " add up to " + std::to_string(toss->sum) +
           ", its total says " + std::to_string(*toss->total) +
           (forged.empty() ? "" : "; the count lines of " + forged + " look forged"));
    }
    toss.reset();
  };
  begin_pass(log, false);
  uint64_t line = 1;
  auto end_line = [&] {
    Match began, completed, counted, given;
    if (begin.end(began)) {
      close();
      toss = Toss();
      toss->began = line;
    }
    const bool is_complete = complete.end(completed);
    const bool is_total = total.end(given);
    const bool is_count = count.end(counted);
    if (toss) {
      if (is_complete) toss->completed = true;
      if (is_total) toss->total = given.count_too_big ? kMaxCount + 1 : given.count;
      // The lines that kelfeed leaves out count for nothing here either.
      if (is_count) toss->has_count = true;
      if (is_count && counts(counted, p)) {
        toss->sum += counted.count;
        auto area = std::find_if(toss->areas.begin(), toss->areas.end(),
                                 [&](const Area& a) { return a.tag == counted.tag; });
        if (area == toss->areas.end() && toss->areas.size() < kAreasKept)
          area = toss->areas.insert(toss->areas.end(), Area{counted.tag});
        if (area != toss->areas.end()) {
          ++area->lines;
          area->most = std::max(area->most, counted.count);
        }
      }
    }
    ++line;
  };
  each_line(
      log,
      [&](const char* at, size_t n) {
        for (Lines* l : {&count, &total, &begin, &complete}) l->feed(at, n);
      },
      end_line);
  // A log that could not be read to its end says nothing of its last toss.
  if (!log.error) close();
}

bool counted_part(const std::string& from, const std::string& to, const TosserPattern& p,
                  const std::function<void(const std::string&)>& warn) {
  if (p.remote.empty()) return false;
  Lines remote(p.remote, false), summary(p.summary, false), total(p.total, false);
  // No remote text stands before the first line that carries some, and none
  // after the last summary that follows the last such line: the tosser
  // writes it once it has read every message. In between, no line can be
  // told from the tosser's own but the last total line before that summary.
  // By their offsets, -1 for none.
  int64_t first_remote = -1, summary_at = -1, total_at = -1, total_seen = -1;
  uint64_t summary_line = 0, line = 1;
  each_raw_line(
      from,
      [&](const char* at, size_t n) {
        for (Lines* l : {&remote, &summary, &total}) l->feed(at, n);
      },
      [&](int64_t at) {
        Match m;
        const bool is_summary = summary.end(m), is_total = total.end(m);
        if (remote.end(m)) {
          if (first_remote < 0) first_remote = at;
          summary_at = total_at = total_seen = -1;
        } else if (first_remote >= 0 && is_summary) {
          summary_at = at;
          summary_line = line;
          total_at = total_seen;
        } else if (first_remote >= 0 && is_total) {
          total_seen = at;
        }
        ++line;
      });
  if (first_remote < 0) return false;
  // The count lines in between are left out, each with a word.
  Lines count(p.count, true);
  line = 1;
  each_raw_line(
      from, [&](const char* at, size_t n) { count.feed(at, n); },
      [&](int64_t at) {
        Match m;
        if (count.end(m) && at >= first_remote && (summary_at < 0 || at < summary_at) &&
            counts(m, p))
          warn("line " + std::to_string(line) + " counts " + std::to_string(m.count) + " of " +
               m.tag + " where text of other systems may stand, before " +
               (summary_at < 0 ? std::string("no summary") : "the summary in line " +
                                                                 std::to_string(summary_line)) +
               ", and is left out");
        ++line;
      });
  // The lines left out stay as empty lines, so that every line keeps its
  // number for what kelday says of the log.
  Fd in(open_read_no_link(from.c_str()));
  remove_file(to.c_str());
  Fd out(create_new(to.c_str()));
  if (!in.valid() || !out.valid()) fail("kelday: cannot write %s\n", to.c_str());
  auto kept = [&](int64_t line_at) {
    return line_at < first_remote || (summary_at >= 0 && line_at >= summary_at) ||
           line_at == total_at;
  };
  char block[kBlockSize];
  int64_t written = 0, line_at = 0;
  auto put = [&](const char* p, size_t n) {
    if (!write_at(out.get(), p, n, written)) fail("kelday: cannot write %s\n", to.c_str());
    written += static_cast<int64_t>(n);
  };
  for (int64_t at = 0, got; (got = read_at(in.get(), block, sizeof block, at)) != 0; at += got) {
    if (got < 0) fail("kelday: cannot read %s\n", from.c_str());
    for (const char* p = block; p < block + got;) {
      const char* lf = static_cast<const char*>(memchr(p, '\n', block + got - p));
      const char* end = lf ? lf + 1 : block + got;
      if (kept(line_at))
        put(p, static_cast<size_t>(end - p));
      else if (lf)
        put("\n", 1);
      if (lf) line_at = at + (end - block);
      p = end;
    }
  }
  if (!sync_file(out.get())) fail("kelday: cannot write %s\n", to.c_str());
  return true;
}

}  // namespace kel::day
