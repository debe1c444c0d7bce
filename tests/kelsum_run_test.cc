// Runs of the real kelsum binary, compared byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bulletin_folder.h"
#include "reference.h"
#include "tool_run.h"

using kel_test::ends_with;
using kel_test::exists;
using kel_test::kAsciiSectionHead;
using kel_test::kKelsumBanner;
using kel_test::kKelsumTitle;
using kel_test::kKelsumUsage1;
using kel_test::kKelsumUsage2;
using kel_test::kKeltosTitle;
using kel_test::kReceived;
using kel_test::read_file;
using kel_test::run_tool;
using kel_test::same_bytes;
using kel_test::TempDir;
using kel_test::write_file;

namespace {

using kel_test::Areas;

// The console shows these lines alone; the ASCII bulletin holds them too, ahead of its closing
// total.
std::string plain_lines(const Areas& areas) { return kel_test::plain_area_lines(areas, kReceived); }

// The total is given by the caller, not summed from areas, so a wrong sum in the tool can't hide
// behind the same sum here. The area count is the number of lines: TECH listed twice makes two
// areas.
std::string ascii_body(const Areas& areas, long long total) {
  return kel_test::daily_ascii_end(plain_lines(areas), total, areas.size());
}

// Builds what follows the title block: the coloured area lines, then the totals line, whose
// numbers switch to colour 33 and back to 32 before the final reset.
std::string ansi_body(const Areas& areas, long long total) {
  return kel_test::ansi_area_lines(areas, kReceived, "\x1b[0;0;40;37m") +
         "\r\n\x1b[0;0;40;32m     The BBS received\x1b[0;0;40;33m " +
         std::to_string(total) + " \x1b[0;0;40;32mmessages in\x1b[0;0;40;33m " +
         std::to_string(areas.size()) +
         " \x1b[0;0;40;32mecho areas yesterday\x1b[0m\r\n\r\n";
}

// Checks the title blocks of the summary bulletins by columns; return what
// follows them.
std::string check_ansi_title(const std::string& file) {
  return kel_test::check_ansi_title(file, 80, 80,
                                    {kKelsumTitle, 34, 34, "-=-=-=-=-"})
      .rest;
}

std::string check_ascii_title(const std::string& file) {
  auto t = kel_test::check_ascii_title(file, 78, 82,
                                       {kKelsumTitle, 34, 34, "-=-=-=-=-=-"});
  // EXPECT rather than ASSERT, because ASSERT can only leave a function that returns void.
  EXPECT_EQ(t.rest.substr(0, 2), "\r\n") << "an empty line follows";
  return t.rest.substr(2);
}

// A toss report of two sections, as the toss report tool writes it.
const std::string kReport =
    kKeltosTitle + "            -=-=-=-=-  Echo mail tossed on this BBS\r\n" + kAsciiSectionHead +
    "\xFE SYSOP           (12 message(s) tossed)\r\n"
    "\xFE TECH            (3 message(s) tossed)\r\n"
    "\xFE NEG             (-2 message(s) tossed)\r\n"
    "\r\n------------- [KEL-TOS] Thu Mar 05 21:15:00 1992\r\n\r\n"
    "\xFE SYSOP           (5 message(s) tossed)\r\n"
    "\xFE NEG             (2 message(s) tossed)\r\n"
    "\xFE TECHNICAL       (7 message(s) tossed)\r\n";

// A folder with the report, the area list and any old bulletins in place. Tests may still change
// args or options before run().
struct Summary : kel_test::BulletinFolder {
  Summary(const std::string& report, const std::string& names, const kel_test::Files& old = {})
      : BulletinFolder(kel_test::kKelsumRun, report, names, old) {
    options = kel_test::own_clock();
  }
};

TEST(KelsumRun, WrongArgumentCountPrintsTwoPartUsage) {
  // The first element spells out its type because the loop can't deduce one from a nested brace
  // list. Both sides of the accepted four arguments are tried: none and five.
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"a", "b", "c", "d", "e"}}) {
    TempDir dir;
    // With five arguments, b stands where the ANSI bulletin goes and c where the ASCII one goes.
    // The usage exit must neither touch the first nor create the second.
    write_file(dir / "b", "keep");
    auto r = run_tool(KELSUM_EXE, args, dir.path, kel_test::own_clock());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(same_bytes(kKelsumBanner + kKelsumUsage1 + kKelsumUsage2, r.out));
    // On the 80-column screen the second part's first blank ends the first
    // row, and the rest stands indented by nine blanks on the next.
    size_t column = r.out.find("<KELSUM_ASCII_OUTPUT_FILE>") - kKelsumBanner.size();
    EXPECT_EQ(column, 80u + 9u);
    EXPECT_EQ(read_file(dir / "b"), "keep");
    EXPECT_FALSE(exists(dir / "c"));
  }
}

// Each case spoils one of the four arguments. The output is compared whole, so no area line may be
// printed before the failed open.
TEST(KelsumRun, OpenFailuresStopAtTheirStep) {
  struct Case {
    const char* what;
    // Left empty where the folder needs no change; the loop tests it before calling. A directory
    // can be opened for reading on Linux and fails only when read, yet the open message is
    // expected for it.
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"missing area list", {}, {"toss.asc", "day.ans", "day.asc", "no.cfg"},
       "\xFE Unable to open configuration file 'no.cfg', Aborting.\r\n"},
      {"area list is a directory", [](auto& d) { mkdir((d / "d").c_str(), 0755); },
       {"toss.asc", "day.ans", "day.asc", "d"},
       "\xFE Unable to open configuration file 'd', Aborting.\r\n"},
      {"missing toss report", {}, {"no.asc", "day.ans", "day.asc", "names.cfg"},
       "\xFE Unable to open log file 'no.asc', Aborting."},
      {"toss report is a directory", [](auto& d) { mkdir((d / "d").c_str(), 0755); },
       {"d", "day.ans", "day.asc", "names.cfg"},
       "\xFE Unable to open log file 'd', Aborting."},
      {"ANSI bulletin's folder missing", {}, {"toss.asc", "x/s.ans", "day.asc", "names.cfg"},
       "\xFE Unable to open ANSI output file 'x/s.ans', Aborting."},
      // The ANSI bulletin, opened first, stays yesterday's.
      {"ASCII bulletin's folder missing", {}, {"toss.asc", "day.ans", "x/s.asc", "names.cfg"},
       "\xFE Unable to open ASCII output file 'x/s.asc'. Aborting."},
  };
  for (const auto& c : cases) {
    // The two old texts differ, so a mix-up of the bulletins would show as well.
    Summary s(kReport, "SYSOP\r\n", {{"day.ans", "old ANSI"}, {"day.asc", "old ASCII"}});
    if (c.setup) c.setup(s.dir);
    s.args = c.args;
    auto r = s.run();
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_TRUE(same_bytes(kKelsumBanner + c.message, r.out)) << c.what;
    EXPECT_EQ(s.asc(), "old ASCII") << c.what;
    EXPECT_EQ(s.ans(), "old ANSI") << c.what;
    // In the last case the ANSI bulletin was already opened when the ASCII one fails, so anything
    // written beside it has to be removed again.
    for (const auto& name : kel_test::entries(s.dir.path))
      EXPECT_NE(name.substr(0, 4), ".kel") << c.what << ": left behind";
  }
}

// In kReport, SYSOP has 12 + 5 = 17 and NEG has -2 + 2 = 0, which drops its line. TECH stays at 3
// because TECHNICAL's 7 belongs to another word.
TEST(KelsumRun, RewritesBothBulletinsWithSumsAndTotals) {
  struct Case {
    const char* what;
    std::string names;
    // The expected lines in area list order, each name padded to 15 characters as in the report.
    Areas areas;
    long long total;
  } cases[] = {
      {"sums over sections, whole words", "SYSOP TECH\r\nNOMAIL", {{"SYSOP          ", 17}, {"TECH           ", 3}}, 20},
      {"cancelling counts give no line", "NEG\r\n", {}, 0},
      {"a name listed twice counts twice", "TECH TECH", {{"TECH           ", 3}, {"TECH           ", 3}}, 6},
      {"last name without line end", "NOMAIL\r\n\tTECHNICAL", {{"TECHNICAL      ", 7}}, 7},
      {"a month takes no digits of the stamp", "Mar\r\nThu", {}, 0},
      {"empty area list", "", {}, 0},
  };
  for (const auto& c : cases) {
    // Only the ANSI bulletin exists beforehand, so each run replaces one bulletin and creates the
    // other.
    Summary s(kReport, c.names, {{"day.ans", "yesterday's ANSI summary"}});
    auto r = s.run();
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_TRUE(same_bytes(kKelsumBanner + plain_lines(c.areas), r.out)) << c.what;
    EXPECT_TRUE(same_bytes(ansi_body(c.areas, c.total),
                           check_ansi_title(s.ans())))
        << c.what;
    EXPECT_TRUE(same_bytes(ascii_body(c.areas, c.total),
                           check_ascii_title(s.asc())))
        << c.what;
  }
}

// These paths open without error and fail later: /proc/self/mem on a read at address zero, which
// is not mapped, and /dev/full on a write, as if the disk were full.
TEST(KelsumRun, ReadAndWriteFailuresExitWithStatus1) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"/proc/self/mem", "day.ans", "day.asc", "names.cfg"},
       "\xFE Unable to read log file '/proc/self/mem', Aborting."},
      {{"toss.asc", "day.ans", "day.asc", "/proc/self/mem"},
       "\xFE Unable to read configuration file '/proc/self/mem', Aborting."},
      {{"toss.asc", "/dev/full", "day.asc", "names.cfg"},
       "\xFE Unable to write ANSI output file '/dev/full', Aborting."},
      {{"toss.asc", "day.ans", "/dev/full", "names.cfg"},
       "\xFE Unable to write ASCII output file '/dev/full', Aborting."},
  };
  for (const auto& c : cases) {
    Summary s(kReport, "SYSOP\r\n");
    s.args = c.args;
    auto r = s.run();
    EXPECT_EQ(r.status, 1) << c.message;
    // Only the end is compared, since a run that gets past its opens may have printed area lines
    // before the message.
    EXPECT_TRUE(ends_with(c.message, r.out));
  }
  // Here the files are all good and only the console can't be written; that alone must make the
  // status 1.
  Summary s(kReport, "SYSOP\r\n");
  s.options.stdout_path = "/dev/full";
  EXPECT_EQ(s.run().status, 1);
}

}  // namespace
