#include "toss_log.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "key.h"
#include "pattern.h"

namespace kel::day {

namespace {

// The word a tosser.pat line begins with, and the rest.
bool split_keyword(const std::string& line, std::string& keyword, std::string& rest) {
  static const char* const kKeywords[] = {"count", "total", "outside", "begin", "complete"};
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

// A matcher for one of the patterns, when it is given.
struct Line {
  Pattern pattern;
  std::unique_ptr<LineMatcher> matcher;
  explicit Line(const std::string& text, bool with_tag) {
    if (text.empty()) return;
    parse_pattern(text, pattern, with_tag);
    matcher = std::make_unique<LineMatcher>(pattern);
  }
  void feed(const char* p, size_t n) {
    if (matcher) matcher->feed(p, n);
  }
  bool end(Match& m) { return matcher && matcher->end_line(m); }
};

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
      if (!first) return where + "begins with none of count, total, outside, begin and complete";
      keyword = "count";
      rest = line;
    }
    first = false;
    std::string wrong;
    if (keyword == "count") {
      if (!p.count.empty()) return where + "a second count pattern";
      p.count = rest;
      wrong = check(rest, true, false);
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
  return "";
}

void check_toss_log(DosInput& log, const TosserPattern& p,
                    const std::function<void(const std::string&)>& warn) {
  Line count(p.count, true), total(p.total, false), begin(p.begin, false),
      complete(p.complete, false);
  // The toss the lines belong to: one for the whole log, unless tosser.pat
  // says how one begins.
  struct Toss {
    uint64_t began = 0;  // its first line, 0 for the whole log
    bool completed = false;
    bool has_count = false;  // a count line of its own
    int64_t sum = 0;
    std::optional<int64_t> total;
  };
  std::optional<Toss> toss;
  if (p.begin.empty()) toss = Toss();
  auto close = [&] {
    if (!toss) return;
    const std::string which =
        toss->began == 0 ? "the toss" : "the toss begun in line " + std::to_string(toss->began);
    if (!p.complete.empty() && !toss->completed)
      warn(which + " did not complete: what it stored is in no count line");
    if (toss->total && *toss->total > 0 && !toss->has_count)
      warn(which + " gives a total of " + std::to_string(*toss->total) +
           " but no count line: the tosser logs no area lines at its log level (crashmail "
           "needs LOGLEVEL 3 or more)");
    else if (toss->total && *toss->total != toss->sum)
      warn("the counts of " + which + " add up to " + std::to_string(toss->sum) +
           ", its total says " + std::to_string(*toss->total));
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
      if (is_count && !counted.tag_too_long && !counted.count_too_big &&
          check_tag(counted.tag) == TagCheck::kGood &&
          std::find(p.outside.begin(), p.outside.end(), counted.tag) == p.outside.end())
        toss->sum += counted.count;
    }
    ++line;
  };
  each_line(
      log,
      [&](const char* at, size_t n) {
        for (Line* l : {&count, &total, &begin, &complete}) l->feed(at, n);
      },
      end_line);
  close();
}

}  // namespace kel::day
