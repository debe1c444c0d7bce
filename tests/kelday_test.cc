// The daily routine's pieces: its dates, the small files it keeps between
// runs, the names it gives kelsum, and what it reads of a tosser's log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_input.h"
#include "names.h"
#include "state.h"
#include "toss_log.h"
#include "tool_run.h"

using kel_test::MemoryInput;

namespace {

using kel::day::Date;

// days_of and date_of must undo each other, counted from 1970-01-01 as day 0 with earlier days
// negative. For 1992-03-05, 22 years of 365 days give 8030, five leap days make 8035, and 64 days
// into the year make 8099. The table also holds a leap day in 2000, the first of March in 2100,
// which has no 29 February, and a date before 1970.
TEST(KeldayDates, DaysAndDatesAgreeAcrossTheCalendar) {
  struct Case {
    Date date;
    int64_t days;
  } cases[] = {
      {{1970, 1, 1}, 0},       {{1992, 3, 5}, 8099},   {{2000, 2, 29}, 11016},
      {{1969, 12, 31}, -1},    {{2100, 3, 1}, 47541},  {{1600, 3, 1}, -135080},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kel::day::days_of(c.date), c.days) << kel::day::text_of(c.date);
    EXPECT_EQ(kel::day::date_of(c.days), c.date) << c.days;
  }
  // Samples about 2190 years on either side of 1970, so the negative day numbers run back past
  // year 0 and date_of must round towards the past there, not towards zero.
  for (int64_t d = -800000; d < 800000; d += 997) {
    const Date date = kel::day::date_of(d);
    ASSERT_EQ(kel::day::days_of(date), d);
    Date back;
    // The text form need not read back for years outside 0 to 9999. The loop does reach negative
    // years at its low end; its high end stays near the year 4160.
    ASSERT_TRUE(kel::day::parse_date(kel::day::text_of(date), back) || date.year > 9999 ||
                date.year < 0);
  }
  // Each string breaks the fixed YYYY-MM-DD form or names a day that does not exist: 1992 is a
  // leap year, yet February still ends at 29. One missing digit or one trailing blank is enough to
  // refuse the text.
  for (const char* bad : {"1992-02-30", "1992-13-01", "1992-3-05", "19920305", "1992-03-05 ",
                          "", "abcd-ef-gh"}) {
    Date d;
    EXPECT_FALSE(kel::day::parse_date(bad, d)) << bad;
  }
  EXPECT_EQ(kel::day::name_of({1992, 3, 5}), "19920305");
}

// What the routine keeps reads back as it was written, and a file that is
// not one of its own is not taken for one.
TEST(KeldayState, TheStateReadsBackAsItWasWritten) {
  kel::day::State s;
  s.day = Date{1992, 3, 6};
  s.aside = {{{1992, 3, 4}, "19920304"}, {{1992, 3, 5}, "19920305-2"}};
  s.done = kel::day::Report{{1992, 3, 3}, "19920303"};
  s.event_ran = {1992, 3, 4};
  // Wider than 32 bits, so a parse that narrowed the number would change the text compared below.
  s.names = 0x0123456789abcdefull;
  kel::day::TossRecord r;
  // The blank in "/my bbs" matters: a path must be read to the end of its line, as splitting at
  // blanks would cut it short.
  r.source = "/my bbs/log/TOSS.LOG.kelday/toss-19920305-090503.000000000";
  r.archive = "/my bbs/log/TOSS.LOG.kelday/archive/19920305/toss-19920305-090503.000000000";
  r.from = 10, r.to = 2000, r.ans_at = 1234, r.asc_at = 170, r.ans_size = 1400, r.asc_size = 170;
  r.input = "/bbs/kelday.work/lines";
  r.areas = "/bbs/kelday.work/areas";
  s.toss = r;
  s.archived = {{300, "/my bbs/log/TOSS.LOG.kelday/archive/19920305/toss-1"}};
  // One log with no found date and one with it, so both forms of the optional value pass through
  // the text.
  s.logs = {{{1992, 3, 6}, std::nullopt, "/bbs/log/TOSS.LOG"}, {{1992, 3, 6}, Date{1992, 3, 5}, "/x y"}};
  // Splits text into lines without their LF: "a\nb\n" is cut at 0 and 2 and ends at 4. The text
  // must end in LF, since find would otherwise return npos, and npos + 1 wraps to 0 and starts
  // over.
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
      size_t lf = text.find('\n', at);
      out.push_back(text.substr(at, lf - at));
      at = lf + 1;
    }
    return out;
  };
  kel::day::State t;
  ASSERT_TRUE(kel::day::parse(lines(kel::day::text_of(s)), t));
  // Comparing the two texts covers what text_of writes. A field that text_of left out would be
  // missing from both and go unnoticed, which is why single fields are checked as well.
  EXPECT_EQ(kel::day::text_of(t), kel::day::text_of(s));
  EXPECT_EQ(t.toss->source, r.source);
  EXPECT_EQ(t.toss->asc_at, 170);
  EXPECT_EQ(t.aside[1].stem, "19920305-2");
  EXPECT_FALSE(t.logs[0].found);
  EXPECT_EQ(t.archived[0].path, s.archived[0].path);
  // t still holds the full state parsed above, so this also shows that parse clears old values:
  // day, done and toss must be empty after a file with the header alone.
  ASSERT_TRUE(kel::day::parse({"kelday-state 1"}, t)) << "a new board";
  EXPECT_FALSE(t.day || t.done || t.toss);
  // Refused here are, among others, a missing or different header, a date that does not exist, a
  // second day line, a stem that climbs out of its directory, a toss without its source path, a
  // source without its toss, a negative number and an unknown word.
  const std::vector<std::vector<std::string>> not_states = {
      {},
      {"kelday-state 2"},
      {"kelday-state 1", "day 1992-02-30"},
      {"kelday-state 1", "day 1992-03-05", "day 1992-03-06"},
      {"kelday-state 1", "aside 1992-03-05 ../x"},
      {"kelday-state 1", "done 1992-03-05 19920305"},
      {"kelday-state 1", "toss 1 2 3 4 5 6", "toss-input /a", "toss-areas /b"},
      {"kelday-state 1", "toss 9 2 3 4 5 6", "toss-source /s", "toss-input /a", "toss-areas /b"},
      {"kelday-state 1", "toss-source /s"},
      {"kelday-state 1", "archived -1 /a"},
      {"kelday-state 1", "what 1"},
  };
  for (const auto& l : not_states) EXPECT_FALSE(kel::day::parse(l, t)) << l.back();
  // The state is kept as lines of text, so a path with a CR in it cannot be recorded. Blanks and
  // bytes above 0x7F can.
  EXPECT_FALSE(kel::day::recordable("/bbs/a\rb"));
  EXPECT_TRUE(kel::day::recordable("/my bbs/k\xC3\xA9ltos"));
}

// Names are split at blanks, tabs and line ends and cut to 15 bytes, keeping the order of their
// first appearance. LINUX_ADMIN_GENERAL and LINUX_ADMIN_GENERIC both become LINUX_ADMIN_GEN, which
// is written once. A 0x1A byte ends the input, so HIDDEN is not read.
TEST(KeldayNames, EachNameCutToWhatTheReportShowsAndGivenOnce) {
  struct Case {
    std::string names_cfg, text;
    // Counts different names that fall together once cut. The same full name given twice is
    // written once but is no merge.
    size_t merged;
  } cases[] = {
      {"SYSOP TECH\r\nSYSOP\r\n", "SYSOP\nTECH\n", 0},
      {"LINUX_ADMIN_GENERAL LINUX_ADMIN_GENERIC\tSYSOP", "LINUX_ADMIN_GEN\nSYSOP\n", 1},
      {"A_NAME_OF_FIFTEEN A_NAME_OF_FIFTEEN", "A_NAME_OF_FIFTE\n", 0},
      {"sysop SYSOP", "sysop\nSYSOP\n", 0},  // case counts
      {"100%_NAMES \"QUOTED\"", "100%_NAMES\n\"QUOTED\"\n", 0},
      {"ONE\x1A" "HIDDEN", "ONE\n", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    MemoryInput in(c.names_cfg);
    ASSERT_TRUE(in.ok);
    const kel::day::DailyNames names = kel::day::daily_names(in.in);
    EXPECT_EQ(names.text, c.text) << kel_test::escaped(c.names_cfg);
    EXPECT_EQ(names.merged.size(), c.merged) << kel_test::escaped(c.names_cfg);
  }
  MemoryInput in("LINUX_ADMIN_GENERAL LINUX_ADMIN_GENERIC");
  const auto merged = kel::day::daily_names(in.in).merged;
  ASSERT_EQ(merged.size(), 1u);
  // first is the name that came earlier in the file, other the later one that was cut to the same
  // text.
  EXPECT_EQ(merged[0].first, "LINUX_ADMIN_GENERAL");
  EXPECT_EQ(merged[0].other, "LINUX_ADMIN_GENERIC");
  EXPECT_EQ(merged[0].shown, "LINUX_ADMIN_GEN");
}

// A bare pattern on the first line that is neither blank nor a comment is taken as a count
// pattern; lines after it need a leading word. Both forms may be mixed, and the count patterns
// keep the order of the file.
TEST(KeldayTosserPattern, OneLineAsBeforeAndWordsForTheRest) {
  struct Case {
    const char* what;
    std::string file;
    std::string wrong;  // what parse says, or ""
    std::vector<std::string> count;
    std::string total;
    std::vector<std::string> outside;
  } cases[] = {
      {"one line as before", "Area {tag} -- {count} messages\r\n", "",
       {"Area {tag} -- {count} messages"}, "", {}},
      {"no line end", "Area {tag} -- {count} messages", "", {"Area {tag} -- {count} messages"},
       "", {}},
      {"words and comments",
       "# crashmail\r\ncount ^= {field} {field} Area {tag} -- {count} messages\r\n"
       "total ^= {field} {field} Imported -> Imported messages: {count}\r\n\r\n"
       "outside BAD NETMAIL\r\nbegin ^^ {field} {field} Tossing files in\r\n"
       "complete ^= {field} {field} Total ->\r\n",
       "", {"^= {field} {field} Area {tag} -- {count} messages"},
       "^= {field} {field} Imported -> Imported messages: {count}", {"BAD", "NETMAIL"}},
      {"several count patterns, in their order", "A {tag}\r\ncount B {tag}\r\n", "",
       {"A {tag}", "B {tag}"}, "", {}},
      {"an unknown line", "A {tag}\r\nignored\r\n",
       "line 2: begins with none of count, total, outside, begin, complete, remote and summary",
       {}, "", {}},
      {"no count pattern", "# only a comment\r\n", "there is no count pattern", {}, "", {}},
      {"no count pattern, only words", "total {count}\r\n", "there is no count pattern", {},
       "", {}},
      {"remote text without a summary", "A {tag}\r\nremote ^A {field} To (\r\n",
       "remote lines need a summary line", {}, "", {}},
      {"an empty first line", "\r\nArea {tag}\r\n", "", {"Area {tag}"}, "", {}},
      {"a total without its count", "A {tag}\r\ntotal Imported\r\n",
       "line 2: the pattern has no {count}", {}, "", {}},
  };
  for (const auto& c : cases) {
    MemoryInput in(c.file);
    ASSERT_TRUE(in.ok);
    // A new pattern for each case, so nothing from an earlier file can add to the lists compared
    // below.
    kel::day::TosserPattern p;
    const std::string wrong = kel::day::parse_tosser_pattern(in.in, p);
    EXPECT_EQ(wrong, c.wrong) << c.what;
    // After an error only the message is checked; what p then holds is left open.
    if (!c.wrong.empty()) continue;
    EXPECT_EQ(p.count, c.count) << c.what;
    EXPECT_EQ(p.total, c.total) << c.what;
    EXPECT_EQ(p.outside, c.outside) << c.what;
  }
  // A pattern that kelfeed refuses is refused here, with its line.
  MemoryInput bad("count Area {tag} {tag}\r\n");
  kel::day::TosserPattern p;
  EXPECT_NE(kel::day::parse_tosser_pattern(bad.in, p).find("line 1: the pattern"),
            std::string::npos);
}

// Gathers the warnings in the order they are given. Callers compare the whole list, so a warning
// too many fails as surely as a missing one.
std::vector<std::string> warnings_of(kel::DosInput& log, const kel::day::TosserPattern& p) {
  std::vector<std::string> out;
  kel::day::check_toss_log(log, p, [&](const std::string& w) { out.push_back(w); });
  return out;
}

// crashmail's log as it writes it, and what its own lines say of each toss.
TEST(KeldayTossLog, AnIncompleteTossAndCountsThatMissTheirTotal) {
  // The first "^" ties a pattern to the start of the line and the next character is crashmail's
  // own mark, so "^^" means a line that begins with "^". The two {field} parts take up the date
  // and the time.
  const std::string pat =
      "count ^= {field} {field} Area {tag} -- {count} messages\r\n"
      "total ^= {field} {field} Imported -> Imported messages: {count}\r\n"
      "outside BAD\r\n"
      "begin ^^ {field} {field} Tossing files in\r\n"
      "complete ^= {field} {field} Total ->\r\n";
  auto toss = [](const std::string& areas, int imported) {
    return "- 05-Mar-92 09:05:03 CrashMail II 1.7 started successfully!\r\n"
           "^ 05-Mar-92 09:05:03 Tossing files in /bbs/inbound...\r\n"
           "^ 05-Mar-92 09:05:03 Tossing 00000001.pkt (1K) from 2:201/100.0\r\n" +
           areas +
           "= 05-Mar-92 09:05:03    Total ->     Read messages:      5     Written messages:      0\r\n"
           "= 05-Mar-92 09:05:03 Imported -> Imported messages:      " +
           std::to_string(imported) + "      Routed netmails:      0\r\n"
           "- 05-Mar-92 09:05:03 CrashMail end\r\n";
  };
  // BAD is named as outside and does not count towards the total: FIDO's 2 and SYSOP's 1 make the
  // 3 that the complete tosses give.
  const std::string areas =
      "= 05-Mar-92 09:05:03 Area BAD -- 2 messages\r\n"
      "= 05-Mar-92 09:05:03 Area FIDO -- 2 messages (1 dupes)\r\n"
      "= 05-Mar-92 09:05:03 Area SYSOP -- 1 messages\r\n";
  const std::string stopped =
      "- 05-Mar-92 09:06:00 CrashMail II 1.7 started successfully!\r\n"
      "^ 05-Mar-92 09:06:00 Tossing files in /bbs/inbound...\r\n"
      "- 05-Mar-92 09:06:00 Creating JAM messagebase \"/bbs/msg/SYSOP\"\r\n"
      "% 05-Mar-92 09:06:00 Failed to create JAM messagebase \"/bbs/msg/SYSOP\"\r\n"
      "- 05-Mar-92 09:06:00 CrashMail end\r\n";
  // In the case with TECH, 2 + 1 + 4 gives 7 against a total of 3. The forged SYSOP line begins
  // with "!", so the "^=" pattern passes over it and the sum stays 3.
  struct Case {
    const char* what;
    std::string log;
    std::vector<std::string> warnings;
  } cases[] = {
      {"a complete toss", toss(areas, 3), {}},
      {"two complete tosses", toss(areas, 3) + toss(areas, 3), {}},
      {"no toss at all", "- 05-Mar-92 09:05:03 CrashMail end\r\n", {}},
      {"a toss that stopped", toss(areas, 3) + stopped,
       {"the toss begun in line 11 did not complete: what it stored is in no count line"}},
      {"a count that the total does not give", toss(areas + "= 05-Mar-92 09:05:03 Area TECH -- 4 messages\r\n", 3),
       {"the counts of the toss begun in line 2 add up to 7, its total says 3; the count lines "
        "of TECH look forged"}},
      // Text that another system wrote stands in lines of another mark, and
      // counts nothing here nor in kelfeed.
      // crashmail below LOGLEVEL 3 writes its totals and no area line.
      {"a total and no count line", toss("", 3),
       {"the toss begun in line 2 gives a total of 3 but no count line: the tosser logs no area "
        "lines at its log level (crashmail needs LOGLEVEL 3 or more)"}},
      {"a forged count line",
       toss(areas + "! 05-Mar-92 09:05:03 Unknown area Area SYSOP -- 999999 messages\r\n", 3), {}},
  };
  for (const auto& c : cases) {
    MemoryInput pattern_file(pat), log(c.log);
    ASSERT_TRUE(pattern_file.ok && log.ok);
    kel::day::TosserPattern p;
    ASSERT_EQ(kel::day::parse_tosser_pattern(pattern_file.in, p), "");
    EXPECT_EQ(warnings_of(log.in, p), c.warnings) << c.what;
  }
  // The pattern of old, unanchored, counts the forged line; the total shows
  // it.
  MemoryInput plain("Area {tag} -- {count} messages\r\ntotal Imported messages: {count}\r\n"
                    "outside BAD\r\n"),
      log(toss(areas + "! 05-Mar-92 09:05:03 Unknown area Area SYSOP -- 999999 messages\r\n", 3));
  kel::day::TosserPattern p;
  ASSERT_EQ(kel::day::parse_tosser_pattern(plain.in, p), "");
  // 2 + 1 + 999999 gives 1000002. This pattern file has no begin line, so the warning speaks of
  // the toss without saying where it began.
  EXPECT_EQ(warnings_of(log.in, p),
            std::vector<std::string>{"the counts of the toss add up to 1000002, its total says 3; "
                                     "the count lines of SYSOP look forged"});
}

}  // namespace
