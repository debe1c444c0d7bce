// The daily routine as a tosser's hook and cron run it: the tosser appends
// every toss to one log, and each toss must show once in both toss
// bulletins and in the archive, and each day once in the daily bulletins,
// whatever fails, whoever plants what beside the log, and whenever it runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board.h"
#include "reference.h"
#include "tool_run.h"

using kel_test::entries;
using kel_test::escaped;
using kel_test::exists;
using kel_test::kKeldayUsage;
using kel_test::read_file;
using kel_test::RunResult;
using kel_test::same_bytes;
using kel_test::TempDir;
using kel_test::write_file;

namespace {

using kel_test::Board;
using kel_test::kSampleDay;
using kel_test::march;
using kel_test::sample_log;

// A sample day run through without a hitch, for the bulletins it makes.
struct Whole {
  std::string toss_asc, toss_ans, daily_asc, daily_ans;
};
Whole whole_day(std::vector<const char*> tosses = {std::begin(kSampleDay), std::end(kSampleDay)}) {
  Board bbs;
  for (const char* t : tosses) EXPECT_EQ(bbs.toss(t).status, 0) << t;
  EXPECT_EQ(bbs.event().status, 0);
  return {bbs.bulletin("TOSS.ASC.old"), bbs.bulletin("TOSS.ANS.old"), bbs.bulletin("DAILY.ASC"),
          bbs.bulletin("DAILY.ANS")};
}

TEST(KeldayDay, EachTossOnceAndTheDaySummedAndKept) {
  Board bbs;
  std::string all;
  for (const char* t : kSampleDay) {
    all += sample_log(t);
    auto r = bbs.toss(t);
    ASSERT_EQ(r.status, 0) << t << "\n" << escaped(r.err);
    EXPECT_EQ(r.err, "") << t << ": nothing to say on a good day";
    EXPECT_FALSE(exists(bbs.log)) << "moved into the spool for the next toss";
  }
  EXPECT_EQ(bbs.waiting(), std::vector<std::string>{});
  EXPECT_TRUE(same_bytes(all, bbs.archive()));
  // What a kelsum killed while it wrote left beside the bulletins goes.
  write_file(bbs.bulletins + "/.kel-Ab12Cd", "part of a daily bulletin");
  auto r = bbs.event();
  ASSERT_EQ(r.status, 0) << escaped(r.err);
  EXPECT_EQ(bbs.totals(), "The BBS received 37 messages in 8 echo areas yesterday");
  EXPECT_EQ(bbs.bulletin("TOSS.ASC.old"), bbs.bulletin("days/19920305.ASC"));
  EXPECT_EQ(bbs.bulletin("TOSS.ANS.old"), bbs.bulletin("days/19920305.ANS"));
  EXPECT_FALSE(exists(bbs.bulletins + "/TOSS.ASC")) << "the next day begins a new report";
  EXPECT_FALSE(exists(bbs.bulletins + "/.kel-Ab12Cd"));
  auto status = bbs.step({"status", bbs.log}, march(6, "08:00:00"));
  EXPECT_EQ(status.status, 0) << escaped(status.out);
  EXPECT_NE(status.out.find("nothing waits"), std::string::npos) << escaped(status.out);
}

// Run again on the day of a complete event, as cron running it twice or a
// sysop trying it does, the event changes nothing; a toss since then waits
// for the next day's.
TEST(KeldayDay, TheEventRunAgainTheSameDayChangesNothing) {
  Board bbs;
  for (const char* t : kSampleDay) ASSERT_EQ(bbs.toss(t).status, 0);
  ASSERT_EQ(bbs.event(march(6, "00:05:00")).status, 0);
  const std::vector<std::string> files = {"DAILY.ANS", "DAILY.ASC", "TOSS.ANS.old",
                                          "TOSS.ASC.old", "days/19920305.ASC"};
  std::vector<std::string> before;
  for (const auto& f : files) before.push_back(bbs.bulletin(f.c_str()));
  ASSERT_EQ(bbs.toss(kSampleDay[0], march(6, "09:05:03")).status, 0);
  auto again = bbs.event(march(6, "23:00:00"));
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "") << "nothing to say";
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_TRUE(same_bytes(before[i], bbs.bulletin(files[i].c_str()))) << files[i];
  ASSERT_EQ(bbs.event(march(7, "00:05:00")).status, 0);
  EXPECT_EQ(bbs.totals(), "The BBS received 15 messages in 7 echo areas yesterday");
}

TEST(KeldayDay, ADayWithoutMailShowsNoMail) {
  Board bbs;
  ASSERT_EQ(bbs.toss(kSampleDay[0]).status, 0);
  ASSERT_EQ(bbs.event(march(6, "00:05:00")).status, 0);
  EXPECT_EQ(bbs.totals(), "The BBS received 15 messages in 7 echo areas yesterday");
  // No toss came: the hook finds no log, and the summary says so.
  ASSERT_EQ(bbs.step({"after-toss", bbs.log}, march(6)).status, 0);
  ASSERT_EQ(bbs.event(march(7, "00:05:00")).status, 0);
  EXPECT_EQ(bbs.totals(), "The BBS received 0 messages in 0 echo areas yesterday");
}

// The machine was off at midnight: each day keeps its own report, the daily
// bulletins show the last day, and the event names the days it did not
// show. A clock set back puts no toss into a day already closed.
TEST(KeldayDay, ALateEventAndAClockSetBack) {
  Board bbs;
  ASSERT_EQ(bbs.toss(kSampleDay[0], march(5)).status, 0);
  ASSERT_EQ(bbs.event(march(6, "00:05:00")).status, 0);
  ASSERT_EQ(bbs.toss(kSampleDay[1], march(6)).status, 0);
  ASSERT_EQ(bbs.toss(kSampleDay[2], march(8)).status, 0);
  auto late = bbs.event(march(9, "00:05:00"));
  ASSERT_EQ(late.status, 0);
  EXPECT_NE(late.err.find("the daily bulletins show 1992-03-08; the reports of 1992-03-06, "
                          "1992-03-07, which no daily event showed, are kept in"),
            std::string::npos)
      << escaped(late.err);
  EXPECT_EQ(bbs.totals(), "The BBS received 10 messages in 6 echo areas yesterday");
  EXPECT_NE(bbs.bulletin("days/19920306.ASC").find("[KEL-TOS]"), std::string::npos);
  EXPECT_EQ(bbs.bulletin("days/19920307.ASC"), "") << "a day without a toss";
  const std::string daily = bbs.bulletin("DAILY.ASC");
  auto again = bbs.event(march(9, "10:00:00"));
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(bbs.bulletin("DAILY.ASC"), daily) << "run again the same day, it changes nothing";
  EXPECT_EQ(bbs.step({"status", bbs.log}, march(9, "10:00:00")).status, 0);
  const std::string kept = bbs.bulletin("days/19920308.ASC");
  EXPECT_EQ(bbs.bulletin("TOSS.ASC.old"), kept);
  // The clock goes back a day: the toss goes to the next day still open.
  ASSERT_EQ(bbs.toss(kSampleDay[0], march(8, "10:00:00")).status, 0);
  auto done = bbs.event(march(9, "00:05:00"));
  ASSERT_EQ(done.status, 0) << "a day done";
  EXPECT_EQ(done.err, "");
  ASSERT_EQ(bbs.event(march(8, "23:00:00")).status, 0);
  EXPECT_EQ(bbs.bulletin("days/19920308.ASC"), kept) << "never overwritten";
  EXPECT_TRUE(bbs.waiting().empty());
  ASSERT_EQ(bbs.event(march(10, "00:05:00")).status, 0);
  EXPECT_EQ(bbs.bulletin("days/19920308.ASC"), kept);
  EXPECT_TRUE(exists(bbs.bulletins + "/days/19920309.ASC"));
  EXPECT_EQ(bbs.totals(), "The BBS received 15 messages in 7 echo areas yesterday");
}

// A sysop who fixed names.cfg sums the last day again from its kept report;
// the warning of names that become one comes once, when names.cfg changes.
TEST(KeldayDay, TheLastDaySummedAgainAndTheNamesWarningOnce) {
  Board bbs;
  const std::string names = read_file(bbs.config + "/names.cfg");
  write_file(bbs.config + "/names.cfg", names + "LINUX_ADMIN_GENERAL LINUX_ADMIN_GENERIC\r\n");
  for (const char* t : kSampleDay) ASSERT_EQ(bbs.toss(t).status, 0);
  auto first = bbs.event(march(6, "00:05:00"));
  ASSERT_EQ(first.status, 0);
  const std::string warning =
      "kelday: warning: names.cfg has LINUX_ADMIN_GENERAL and LINUX_ADMIN_GENERIC, which the "
      "toss report shows alike as LINUX_ADMIN_GEN; they are summed as one\r\n";
  EXPECT_NE(first.err.find(warning), std::string::npos) << escaped(first.err);
  ASSERT_EQ(bbs.toss(kSampleDay[0], march(6)).status, 0);
  auto second = bbs.event(march(7, "00:05:00"));
  EXPECT_EQ(second.err.find("warning"), std::string::npos) << escaped(second.err);
  const std::string toss_old = bbs.bulletin("TOSS.ASC.old");
  // The sysop drops an area from the list, and sums the day again.
  write_file(bbs.config + "/names.cfg", "SYSOP\r\n");
  auto again = bbs.event(march(7, "08:00:00"), {"--again"});
  ASSERT_EQ(again.status, 0) << escaped(again.err);
  EXPECT_EQ(bbs.totals(), "The BBS received 2 messages in 1 echo areas yesterday");
  EXPECT_EQ(bbs.bulletin("TOSS.ASC.old"), toss_old) << "no report is touched";
}

// A toss that could not be reported stays in the spool, and goes out with
// the next toss, in its order; runs at once report it once.
TEST(KeldayDay, ATossThatCouldNotBeReportedGoesWithTheNext) {
  const Whole whole = whole_day();
  Board bbs;
  // A keltos that fails stands first on PATH for the first two tosses.
  const std::string broken = bbs / "broken";
  ASSERT_EQ(mkdir(broken.c_str(), 0755), 0);
  write_file(broken + "/keltos", "#!/bin/sh\nexit 1\n");
  ASSERT_EQ(chmod((broken + "/keltos").c_str(), 0755), 0);
  const std::string path = bbs.path;
  bbs.path = broken + ":" + path;
  for (const char* t : {kSampleDay[0], kSampleDay[1]}) {
    auto r = bbs.toss(t);
    EXPECT_EQ(r.status, 1) << t;
    EXPECT_NE(r.err.find("stays in the spool"), std::string::npos) << escaped(r.err);
  }
  EXPECT_EQ(bbs.waiting().size(), 2u);
  auto status = bbs.step({"status", bbs.log});
  EXPECT_EQ(status.status, 3) << escaped(status.out);
  bbs.path = path;
  std::vector<kel_test::StartedRun> runs;
  for (int i = 0; i < 4; ++i) runs.push_back(bbs.start({"after-toss", bbs.log}));
  for (auto& run : runs) EXPECT_EQ(kel_test::finish_tool(run).status, 0);
  ASSERT_EQ(bbs.toss(kSampleDay[2]).status, 0);
  ASSERT_EQ(bbs.event().status, 0);
  EXPECT_TRUE(same_bytes(whole.toss_asc, bbs.bulletin("TOSS.ASC.old")));
  EXPECT_TRUE(same_bytes(whole.daily_asc, bbs.bulletin("DAILY.ASC")));
  EXPECT_TRUE(same_bytes(sample_log(kSampleDay[0]) + sample_log(kSampleDay[1]) +
                             sample_log(kSampleDay[2]),
                         bbs.archive()));
}

// Each mistake in the set-up gives one message that names it, and status 1;
// the log stays for the next run.
TEST(KeldayDay, SetUpMistakesAreNamed) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // BULLETINS and CONFIG are put in
    const char* missing;            // left out of the config folder, or a tool
    const char* says;
  } cases[] = {
      {"no log folder", {"after-toss", "LOG/nowhere/TOSS.LOG"}, nullptr, "nowhere/TOSS.LOG"},
      {"no areas.cfg", {"after-toss", "LOG"}, "areas.cfg", "areas.cfg"},
      {"no names.cfg", {"daily-event"}, "names.cfg", "names.cfg"},
      {"no keltos", {"after-toss", "LOG"}, "keltos", "cannot find the tool 'keltos'"},
      {"no kelsum", {"daily-event"}, "kelsum", "cannot find the tool 'kelsum'"},
      {"a tosser.pat without a pattern", {"after-toss", "LOG"}, "tosser.pat", "tosser.pat"},
      {"no bulletin folder", {"daily-event"}, "bbs", "bbs"},
  };
  for (const Case& c : cases) {
    Board bbs;
    write_file(bbs.log, sample_log(kSampleDay[0]));
    std::vector<std::string> args = c.args;
    if (args.size() > 1) {
      const std::string rest = args[1].substr(3);
      args[1] = rest.empty() ? bbs.log : bbs / ("log" + rest);
    }
    const std::string missing = c.missing ? c.missing : "";
    if (missing == "areas.cfg" || missing == "names.cfg") remove((bbs.config + "/" + missing).c_str());
    if (missing == "tosser.pat") write_file(bbs.config + "/tosser.pat", "\r\n# none\r\n");
    if (missing == "bbs") rmdir(bbs.bulletins.c_str());
    if (missing == "keltos" || missing == "kelsum") bbs.path = "/usr/bin:/bin";
    auto r = bbs.step(args);
    EXPECT_EQ(r.status, 1) << c.what << ": " << escaped(r.err);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << escaped(r.err);
    EXPECT_TRUE(same_bytes(sample_log(kSampleDay[0]), read_file(bbs.log)))
        << c.what << ": the log stays for the next run";
  }
}

// keltos shows 15 characters of a tag, so kelsum must look for those.
TEST(KeldayDay, NamesLongerThanTheReportShowsAreSummed) {
  Board bbs;
  write_file(bbs.config + "/areas.cfg",
             "LINUX_ADMIN_GENERAL\r\nSYSOP\r\nSYSOP_CHAT_LONGER\r\n");
  write_file(bbs.config + "/names.cfg",
             "SYSOP LINUX_ADMIN_GENERAL SYSOP_CHAT_LONGER SYSOP\r\n\x1A" "AFTER_THE_END\r\n");
  write_file(bbs.log, "Toss LINUX_ADMIN_GENERAL\r\nToss LINUX_ADMIN_GENERAL\r\nToss SYSOP\r\n"
                      "Toss SYSOP_CHAT_LONGER\r\n");
  ASSERT_EQ(bbs.step({"after-toss", bbs.log}).status, 0);
  ASSERT_EQ(bbs.event().status, 0);
  EXPECT_TRUE(kel_test::ends_with(
      "\xFE SYSOP           (2 message(s) received yesterday)\r\n"
      "\xFE LINUX_ADMIN_GEN (2 message(s) received yesterday)\r\n"
      "\xFE SYSOP_CHAT_LONG (1 message(s) received yesterday)\r\n"
      "\r\n     The BBS received 5 messages in 3 echo areas yesterday\r\n\r\n",
      bbs.bulletin("DAILY.ASC")));
}

// A tosser that logs a count per area is read through kelfeed with the
// pattern of tosser.pat, whatever its first line ends in; a count over the
// cap in a line that another system wrote is left out, and stops nothing.
TEST(KeldayDay, ThePatternOfTheTosserCountsItsSummaryLines) {
  for (const char* pattern_file : {"Area {tag} -- {count} messages\r\n",
                                   "Area {tag} -- {count} messages\n",
                                   "Area {tag} -- {count} messages"}) {
    Board bbs;
    write_file(bbs.config + "/areas.cfg", "FIDO\r\nFIDO_SYSOP\r\nSYSOP\r\n");
    write_file(bbs.config + "/names.cfg", "FIDO FIDO_SYSOP SYSOP\r\n");
    write_file(bbs.config + "/tosser.pat", pattern_file);
    write_file(bbs.log,
               "= 05-Mar-92 09:05:02 Unknown area FIDO_CHAT\r\n"
               "! 05-Mar-92 09:05:02 Unknown area Area SYSOP -- 1000001 messages\r\n"
               "= 05-Mar-92 09:05:03 Area FIDO -- 3 messages (1 dupes)\r\n"
               "= 05-Mar-92 09:05:03 Area FIDO_SYSOP -- 0 messages (2 dupes)\r\n"
               "= 05-Mar-92 09:05:03 Area SYSOP -- 12 messages\r\n");
    auto r = bbs.step({"after-toss", "--verbose", bbs.log});
    ASSERT_EQ(r.status, 0) << escaped(r.err);
    EXPECT_NE(r.out.find("\xFE FIDO            (3 messages tossed)\r\n"
                         "\xFE SYSOP           (12 messages tossed)\r\n"),
              std::string::npos)
        << escaped(pattern_file) << escaped(r.out);
    EXPECT_NE(r.err.find("line 2 of the log, left out"), std::string::npos) << escaped(r.err);
    ASSERT_EQ(bbs.toss(kSampleDay[0]).status, 0) << "the next toss is reported";
    ASSERT_EQ(bbs.event().status, 0);
    EXPECT_EQ(bbs.totals(), "The BBS received 15 messages in 2 echo areas yesterday");
  }
}

// What the shell routine of earlier versions left beside the log is named
// in a warning each run, and counted by nobody.
TEST(KeldayDay, NamesWhatTheShellRoutineLeft) {
  Board bbs;
  const std::vector<std::string> left = {".toss-19920305-090503.000000001", ".reported", ".archive"};
  for (const auto& name : left) write_file(bbs.log + name, sample_log(kSampleDay[0]));
  write_file(bbs.log, sample_log(kSampleDay[2]));
  auto r = bbs.step({"after-toss", bbs.log});
  ASSERT_EQ(r.status, 0) << escaped(r.err);
  for (const auto& name : left)
    EXPECT_NE(r.err.find("'" + bbs.log + name + "' was left by the shell routine of an earlier"),
              std::string::npos)
        << escaped(r.err);
  EXPECT_TRUE(same_bytes(sample_log(kSampleDay[2]), bbs.archive()));
  write_file(bbs.bulletins + "/TOSS.ASC.summing", bbs.bulletin("TOSS.ASC"));
  auto e = bbs.event();
  ASSERT_EQ(e.status, 0);
  EXPECT_NE(e.err.find("TOSS.ASC.summing' was left by the shell routine"), std::string::npos)
      << escaped(e.err);
  EXPECT_EQ(bbs.totals(), "The BBS received 10 messages in 6 echo areas yesterday");
}

// `check` shows what the next after-toss would count, and changes nothing.
TEST(KeldayDay, CheckCountsWithoutChangingAnything) {
  Board bbs;
  ASSERT_EQ(bbs.toss(kSampleDay[0]).status, 0);
  write_file(bbs.log, sample_log(kSampleDay[1]));
  const std::string ans = bbs.bulletin("TOSS.ANS"), asc = bbs.bulletin("TOSS.ASC");
  const std::vector<std::string> spool = entries(bbs.spool()), bbs_files = entries(bbs.bulletins);
  auto r = bbs.step({"check", bbs.log});
  ASSERT_EQ(r.status, 0) << escaped(r.err);
  EXPECT_NE(r.out.find("the next after-toss reports '" + bbs.log + "':"), std::string::npos)
      << escaped(r.out);
  EXPECT_NE(r.out.find("\xFE FIDONEWS        (2 messages tossed)"), std::string::npos)
      << escaped(r.out);
  EXPECT_EQ(bbs.bulletin("TOSS.ANS"), ans);
  EXPECT_EQ(bbs.bulletin("TOSS.ASC"), asc);
  EXPECT_EQ(entries(bbs.spool()), spool);
  EXPECT_EQ(entries(bbs.bulletins), bbs_files);
  EXPECT_EQ(read_file(bbs.log), sample_log(kSampleDay[1]));
}

// An earlier version moved a log by link and unlink, and a kill between the
// two left the file with both names: a reported log in the spool and in the
// archive, or the log in its place and in the spool. The next run finishes
// the move and counts the toss once.
TEST(KeldayDay, AMoveThatAnEarlierVersionLeftHalfDoneIsFinished) {
  Board bbs;
  ASSERT_EQ(bbs.toss(kSampleDay[0]).status, 0);
  const std::string day = bbs.spool() + "/archive/" + entries(bbs.spool() + "/archive")[0];
  const std::string reported = entries(day)[0];
  ASSERT_EQ(link((day + "/" + reported).c_str(), (bbs.spool() + "/" + reported).c_str()), 0);
  const std::string asc = bbs.bulletin("TOSS.ASC"), ans = bbs.bulletin("TOSS.ANS");
  auto r = bbs.step({"after-toss", bbs.log});
  EXPECT_EQ(r.status, 0) << escaped(r.err);
  EXPECT_EQ(bbs.waiting(), std::vector<std::string>{});
  EXPECT_EQ(bbs.bulletin("TOSS.ASC"), asc);
  EXPECT_EQ(bbs.bulletin("TOSS.ANS"), ans);

  write_file(bbs.log, sample_log(kSampleDay[1]));
  const std::string spooled = bbs.spool() + "/toss-19920305-133000.000000000";
  ASSERT_EQ(link(bbs.log.c_str(), spooled.c_str()), 0);
  ASSERT_EQ(bbs.step({"after-toss", bbs.log}).status, 0);
  ASSERT_EQ(bbs.toss(kSampleDay[2]).status, 0);
  EXPECT_FALSE(exists(bbs.log));
  EXPECT_EQ(bbs.waiting(), std::vector<std::string>{});
  EXPECT_TRUE(same_bytes(sample_log(kSampleDay[0]) + sample_log(kSampleDay[1]) +
                             sample_log(kSampleDay[2]),
                         bbs.archive()));
  ASSERT_EQ(bbs.event().status, 0);
  EXPECT_EQ(bbs.bulletin("DAILY.ASC"), whole_day().daily_asc);
}

// `status` tells a monitor that tosses wait or that the last event is old.
TEST(KeldayDay, StatusTellsWhatWaitsAndALateEvent) {
  Board bbs;
  auto fresh = bbs.step({"status", bbs.log});
  EXPECT_EQ(fresh.status, 0) << escaped(fresh.out);
  write_file(bbs.log, sample_log(kSampleDay[0]));
  auto waiting = bbs.step({"status", bbs.log});
  EXPECT_EQ(waiting.status, 3) << escaped(waiting.out);
  EXPECT_NE(waiting.out.find("1 toss wait"), std::string::npos) << escaped(waiting.out);
  ASSERT_EQ(bbs.step({"after-toss", bbs.log}).status, 0);
  // A board whose first day has ended and no event ever ran is late too.
  EXPECT_EQ(bbs.step({"status", bbs.log}, march(6, "05:59:59")).status, 0);
  EXPECT_EQ(bbs.step({"status", bbs.log}, march(6, "06:00:00")).status, 4);
  ASSERT_EQ(bbs.event(march(6, "06:00:01")).status, 0);
  // The event runs after midnight; from 06:00 the day before must be done.
  EXPECT_EQ(bbs.step({"status", bbs.log}, march(7, "05:59:59")).status, 0);
  auto late = bbs.step({"status", bbs.log}, march(7, "06:00:00"));
  EXPECT_EQ(late.status, 4) << escaped(late.out);
  EXPECT_NE(late.out.find("the daily event of 1992-03-06 has not run"), std::string::npos)
      << escaped(late.out);
}

// Cron runs commands with PATH=/usr/bin:/bin: kelday finds the tools beside
// itself, wherever it is installed.
// A scheduled task's log is DOS text too: the usage ends each line in CR LF.
// As any Debian command: --help and --version on standard output with
// status 0, and a wrong value named, with what is allowed.
TEST(KeldayDay, HelpVersionAndAWrongValueNamed) {
  kel_test::RunOptions options;
  options.capture_stderr = true;
  const auto help = kel_test::run_tool(KELDAY_EXE, {"--help"}, "/", options);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.compare(0, kKeldayUsage.size(), kKeldayUsage), 0) << escaped(help.out);
  EXPECT_EQ(help.err, "");
  for (const char* exe : {KELDAY_EXE, KELFEED_EXE}) {
    const auto version = kel_test::run_tool(exe, {"--version"}, "/", options);
    EXPECT_EQ(version.status, 0) << exe;
    EXPECT_NE(version.out.find(" (keltos) "), std::string::npos) << escaped(version.out);
    EXPECT_EQ(version.out.substr(version.out.size() - 2), "\r\n");
  }
  for (const char* value : {"abc", "0", "-1", "99999999999"}) {
    const auto r = kel_test::run_tool(KELDAY_EXE, {"daily-event", "--keep", value, "b", "c"}, "/",
                                      options);
    EXPECT_EQ(r.status, 2) << value;
    const std::string said =
        "kelday: --keep takes a number of days from 1 to 99999, not '" + std::string(value) + "'\r\n";
    EXPECT_EQ(r.err.compare(0, said.size(), said), 0) << escaped(r.err);
    EXPECT_NE(r.err.find(kKeldayUsage), std::string::npos);
  }
}

TEST(KeldayDay, AWrongCommandLineGetsTheUsageInDosLines) {
  Board bbs;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"after-toss", bbs.bulletins}, {"daily-event", "--again"}}) {
    kel_test::RunOptions options;
    options.capture_stderr = true;
    auto r = kel_test::run_tool(KELDAY_EXE, args, bbs.root, options);
    EXPECT_EQ(r.status, 2) << escaped(r.err);
    EXPECT_EQ(r.err.compare(0, kKeldayUsage.size(), kKeldayUsage), 0) << escaped(r.err);
    size_t lines = 0, dos_lines = 0;
    for (size_t i = 0; i < r.err.size(); ++i)
      if (r.err[i] == '\n') ++lines, dos_lines += i > 0 && r.err[i - 1] == '\r';
    EXPECT_EQ(lines, 6u) << escaped(r.err);
    EXPECT_EQ(dos_lines, lines) << escaped(r.err);
  }
}

TEST(KeldayDay, FindsTheToolsBesideItselfUnderCronsPath) {
  Board bbs;
  TempDir bin;
  for (const char* exe : {KELDAY_EXE, KELTOS_EXE, KELSUM_EXE, KELFEED_EXE})
    std::filesystem::copy_file(exe, bin / std::filesystem::path(exe).filename().string());
  bbs.path = "/usr/bin:/bin";
  write_file(bbs.log, sample_log(kSampleDay[0]));
  auto r = kel_test::run_tool(bin / "kelday", {"after-toss", bbs.bulletins, bbs.config, bbs.log},
                              bbs.root, bbs.options(march(5)));
  EXPECT_EQ(r.status, 0) << escaped(r.err);
  EXPECT_NE(bbs.bulletin("TOSS.ASC").find("[KEL-TOS]"), std::string::npos);
}

// Another user who may write in the log's folder plants links and files at
// the names kelday uses there: each gets a message and status 1, nothing is
// written through a link, and nothing in them is counted.
TEST(KeldayDay, PlantedLinksAndFilesBesideTheLog) {
  const bool root = geteuid() == 0;
  const uid_t other = 65534;
  struct Case {
    const char* what;
    bool needs_root;
    void (*plant)(const Board&, uid_t);
    const char* says;
  } cases[] = {
      {"a link at the spool's name", false,
       [](const Board& b, uid_t) { ASSERT_EQ(symlink((b / "elsewhere").c_str(), b.spool().c_str()), 0); },
       "is a symbolic link; nothing is spooled"},
      {"a file at the spool's name", false,
       [](const Board& b, uid_t) { write_file(b.spool(), "planted\r\n"); }, "is no folder"},
      {"another user's folder at the spool's name", true,
       [](const Board& b, uid_t u) {
         ASSERT_EQ(mkdir(b.spool().c_str(), 0777), 0);
         ASSERT_EQ(chown(b.spool().c_str(), u, u), 0);
       },
       "belongs to another user; nothing is spooled"},
      {"a link at the log's name", false,
       [](const Board& b, uid_t) {
         remove(b.log.c_str());
         ASSERT_EQ(symlink((b / "secret").c_str(), b.log.c_str()), 0);
       },
       "the log '"},
      {"another user's log", true,
       [](const Board& b, uid_t u) { ASSERT_EQ(chown(b.log.c_str(), u, u), 0); },
       "belongs to another user; left alone"},
      {"a FIFO at the log's name", false,
       [](const Board& b, uid_t) {
         remove(b.log.c_str());
         ASSERT_EQ(mkfifo(b.log.c_str(), 0600), 0);
       },
       "is no plain file; left alone"},
      {"a FIFO among the spooled logs", false,
       [](const Board& b, uid_t) {
         remove(b.log.c_str());
         ASSERT_EQ(mkdir(b.spool().c_str(), 0700), 0);
         ASSERT_EQ(mkfifo((b.spool() + "/toss-19920305-000000.000000000").c_str(), 0600), 0);
       },
       "is no plain file; left alone"},
      {"a log with another name", false,
       [](const Board& b, uid_t) { ASSERT_EQ(link(b.log.c_str(), (b / "other-name").c_str()), 0); },
       "has other names too; left alone"},
  };
  for (const Case& c : cases) {
    if (c.needs_root && !root) continue;
    Board bbs;
    ASSERT_EQ(chmod(bbs.logs.c_str(), 01777), 0);
    write_file(bbs / "secret", "the sysop's own file\r\n");
    ASSERT_EQ(mkdir((bbs / "elsewhere").c_str(), 0700), 0);
    write_file(bbs.log, sample_log(kSampleDay[0]));
    c.plant(bbs, other);
    auto r = bbs.step({"after-toss", bbs.log});
    EXPECT_EQ(r.status, 1) << c.what << ": " << escaped(r.err);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << escaped(r.err);
    EXPECT_EQ(read_file(bbs / "secret"), "the sysop's own file\r\n") << c.what;
    EXPECT_EQ(entries(bbs / "elsewhere"), std::vector<std::string>{}) << c.what;
    // Nothing planted is counted; a good log that came with it may be.
    const std::string toss = exists(bbs.bulletins + "/TOSS.ASC") ? bbs.bulletin("TOSS.ASC") : "";
    const bool counted = toss.find("[KEL-TOS]") != std::string::npos;
    EXPECT_FALSE(counted) << c.what << "\n" << escaped(toss);
  }
  if (!root) GTEST_SKIP() << "the files of another user need root; the links were checked";
}

}  // namespace

// Another program that writes the toss bulletins while kelday reports, a
// keltos run by hand, say, wrote a section that is not this toss's: the toss
// stays in the spool, the message names the bulletin, and the next run
// reports it once.
TEST(KeldayDay, AnotherWritersSectionIsNeverTakenForTheToss) {
  Board bbs;
  ASSERT_EQ(bbs.toss(kSampleDay[0]).status, 0);
  const std::string stray = bbs / "stray";
  ASSERT_EQ(mkdir(stray.c_str(), 0755), 0);
  write_file(stray + "/stray.log", "Toss SYSOP\r\n");
  // A keltos that, given the board's bulletins, has another run write there
  // first and then fails, as one that found them locked does.
  write_file(stray + "/keltos",
             "#!/bin/sh\n"
             "case \"$2\" in\n"
             "  */bbs/TOSS.ANS) '" KELTOS_EXE "' \"" + stray + "/stray.log\" \"$2\" \"$3\" \"$4\" >/dev/null; exit 1;;\n"
             "esac\n"
             "exec '" KELTOS_EXE "' \"$@\"\n");
  ASSERT_EQ(chmod((stray + "/keltos").c_str(), 0755), 0);
  const std::string path = bbs.path;
  bbs.path = stray + ":" + path;
  auto r = bbs.toss(kSampleDay[1]);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the toss of '" + bbs.spool() + "/toss-"), std::string::npos) << escaped(r.err);
  EXPECT_NE(r.err.find("'" + bbs.bulletins + "/TOSS.ANS' holds"), std::string::npos) << escaped(r.err);
  EXPECT_EQ(bbs.waiting().size(), 1u);
  bbs.path = path;
  ASSERT_EQ(bbs.step({"after-toss", bbs.log}).status, 0);
  EXPECT_TRUE(bbs.waiting().empty());
  EXPECT_TRUE(same_bytes(sample_log(kSampleDay[0]) + sample_log(kSampleDay[1]), bbs.archive()));
  // Another writer's section beside the toss's own: the toss is reported,
  // once, and the other section stays.
  write_file(stray + "/keltos",
             "#!/bin/sh\n"
             "case \"$2\" in\n"
             "  */bbs/TOSS.ANS) '" KELTOS_EXE "' \"$@\" && '" KELTOS_EXE "' \"" + stray +
                 "/stray.log\" \"$2\" \"$3\" \"$4\" >/dev/null; exit 0;;\n"
             "esac\n"
             "exec '" KELTOS_EXE "' \"$@\"\n");
  bbs.path = stray + ":" + path;
  auto both = bbs.toss(kSampleDay[2]);
  EXPECT_EQ(both.status, 0) << escaped(both.err);
  EXPECT_NE(both.err.find("holds what another program wrote while the toss of"), std::string::npos)
      << escaped(both.err);
  EXPECT_TRUE(bbs.waiting().empty());
  bbs.path = path;
  ASSERT_EQ(bbs.event().status, 0);
  // Each toss once, and each stray section once too.
  Board clean;
  write_file(clean.log, sample_log(kSampleDay[0]) + sample_log(kSampleDay[1]) +
                            sample_log(kSampleDay[2]) + "Toss SYSOP\r\nToss SYSOP\r\n");
  ASSERT_EQ(clean.step({"after-toss", clean.log}).status, 0);
  ASSERT_EQ(clean.event().status, 0);
  EXPECT_EQ(bbs.totals(), clean.totals());
}

// A tosser that still held its log when kelday moved it writes on into the
// spooled file: what it added is counted by the next run, once, as a section
// of its own. kelday can also run the tosser itself, under its lock.
TEST(KeldayDay, WhatATosserWroteAfterTheMoveCountsOnce) {
  Board bbs;
  // It stopped in the middle of a line: the rest of the line comes later.
  const std::string second = sample_log(kSampleDay[1]);
  const size_t cut = second.find("Toss ") + 7;
  write_file(bbs.log, sample_log(kSampleDay[0]) + second.substr(0, cut));
  const int held = open(bbs.log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(held, 0);
  ASSERT_EQ(bbs.step({"after-toss", bbs.log}).status, 0);
  const std::string more = second.substr(cut);
  ASSERT_EQ(write(held, more.data(), more.size()), static_cast<ssize_t>(more.size()));
  close(held);
  ASSERT_EQ(bbs.step({"after-toss", bbs.log}).status, 0);
  ASSERT_EQ(bbs.step({"after-toss", bbs.log}).status, 0) << "nothing more";
  const std::string asc = bbs.bulletin("TOSS.ASC");
  EXPECT_EQ(kel_test::toss_sections(asc), 2u) << escaped(asc);
  const std::string third = bbs / "third.log";
  write_file(third, sample_log(kSampleDay[2]));
  auto r = bbs.step({"after-toss", bbs.log, "--", "cp", third, bbs.log});
  ASSERT_EQ(r.status, 0) << escaped(r.err);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(bbs.event().status, 0);
  EXPECT_EQ(bbs.bulletin("DAILY.ASC"), whole_day().daily_asc);
  auto failed = bbs.step({"after-toss", bbs.log, "--", "false"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("the tosser 'false' ended with status 1"), std::string::npos)
      << escaped(failed.err);
}

// The state names every file by its full name, so that a hook run from the
// BBS folder and cron's run from the root read it alike.
TEST(KeldayDay, TheStateNamesFilesWhateverFolderARunStartsFrom) {
  Board bbs;
  write_file(bbs.log, sample_log(kSampleDay[0]));
  const kel_test::RunOptions options = bbs.options(march(5));
  auto r = kel_test::run_tool(KELDAY_EXE, {"after-toss", "bbs", "config", "log/TOSS.LOG"},
                              bbs.root, options);
  ASSERT_EQ(r.status, 0) << escaped(r.err);
  const std::string state = bbs.bulletin("kelday.state");
  for (size_t at = 0; at < state.size();) {
    const size_t end = state.find("\r\n", at);
    const std::string line = state.substr(at, end - at);
    at = end + 2;
    for (const char* key : {"archived ", "log "}) {
      if (line.compare(0, strlen(key), key) == 0) {
        EXPECT_NE(line.find(" " + bbs.root + "/"), std::string::npos) << line;
      }
    }
  }
  auto status = kel_test::run_tool(KELDAY_EXE, {"status", bbs.bulletins, bbs.config, bbs.log}, "/",
                                   options);
  EXPECT_EQ(status.status, 0) << escaped(status.out);
}

// A FIFO, a link or a folder at a name of the routine's gets a message and
// status 1, never a hang and never a read of it.
TEST(KeldayDay, PlantedFilesAtTheRoutinesNamesStopIt) {
  for (const char* name : {"kelday.state", "kelday.lock", "kelday.work", "TOSS.ASC.old", "days"}) {
    Board bbs;
    ASSERT_EQ(bbs.toss(kSampleDay[0]).status, 0);
    const std::string at = bbs.bulletins + "/" + name;
    remove(at.c_str());
    ASSERT_EQ(mkfifo(at.c_str(), 0600), 0) << name;
    auto toss = bbs.toss(kSampleDay[1]);
    auto event = bbs.event();
    const int status = std::string(name) == "TOSS.ASC.old" || std::string(name) == "days"
                           ? event.status
                           : toss.status;
    EXPECT_EQ(status, 1) << name << escaped(toss.err + event.err);
    EXPECT_NE((toss.err + event.err).find("'" + at + "' is no "), std::string::npos)
        << name << escaped(toss.err + event.err);
  }
}

// What the routine makes for callers to read is made as any new bulletin
// is: the report kept for a day without mail and the day before's report.
// A FIFO among the lists keeps no run waiting.
TEST(KeldayDay, ItsBulletinsAreReadableAndAFifoListStopsIt) {
  Board bbs;
  ASSERT_EQ(bbs.toss(kSampleDay[0]).status, 0);
  ASSERT_EQ(bbs.event(march(7, "00:05:00")).status, 0);
  struct stat daily, old_asc, empty_day;
  ASSERT_EQ(stat((bbs.bulletins + "/DAILY.ASC").c_str(), &daily), 0);
  ASSERT_EQ(stat((bbs.bulletins + "/TOSS.ASC.old").c_str(), &old_asc), 0);
  ASSERT_EQ(stat((bbs.bulletins + "/days/19920306.ASC").c_str(), &empty_day), 0);
  EXPECT_EQ(old_asc.st_mode, daily.st_mode);
  EXPECT_EQ(empty_day.st_mode, daily.st_mode);
  for (const char* name : {"areas.cfg", "tosser.pat"}) {
    Board fifo;
    remove((fifo.config + "/" + name).c_str());
    ASSERT_EQ(mkfifo((fifo.config + "/" + name).c_str(), 0600), 0);
    write_file(fifo.log, sample_log(kSampleDay[0]));
    auto r = fifo.step({"after-toss", fifo.log});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find(name + std::string("' is no plain file")), std::string::npos)
        << escaped(r.err);
  }
}

// root running a step on a sysop's board is refused before it makes
// anything, and told what to run instead; status and check still read it.
TEST(KeldayDay, RootIsRefusedASysopsBoard) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the board to another user";
  Board bbs;
  ASSERT_EQ(bbs.toss(kSampleDay[0]).status, 0);
  auto give = [&](uid_t user) {
    for (const auto& f : std::filesystem::recursive_directory_iterator(bbs.root))
      ASSERT_EQ(lchown(f.path().c_str(), user, user), 0) << f.path();
    ASSERT_EQ(chown(bbs.root.c_str(), user, user), 0);
  };
  write_file(bbs.log, sample_log(kSampleDay[1]));
  give(65534);
  const std::vector<std::string> before = entries(bbs.bulletins);
  auto r = bbs.step({"after-toss", bbs.log});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("belongs to nobody; nothing was done. Run it as that user"),
            std::string::npos)
      << escaped(r.err);
  EXPECT_EQ(entries(bbs.bulletins), before);
  EXPECT_TRUE(exists(bbs.log));
  // status and check read what they can, and create, remove and lock
  // nothing of the sysop's.
  const std::vector<std::string> spool = entries(bbs.spool());
  auto status = bbs.step({"status", bbs.log});
  EXPECT_EQ(status.status, 3) << escaped(status.out);
  EXPECT_NE(status.out.find("1 toss waits"), std::string::npos) << escaped(status.out);
  EXPECT_EQ(status.out.find("remove"), std::string::npos) << escaped(status.out);
  auto check = bbs.step({"check", bbs.log});
  EXPECT_EQ(check.status, 0) << escaped(check.err);
  EXPECT_NE(check.out.find("the next after-toss reports '" + bbs.log + "':"), std::string::npos);
  EXPECT_EQ(entries(bbs.bulletins), before);
  EXPECT_EQ(entries(bbs.spool()), spool);
  give(0);
}
namespace {

// Every file under a folder and its bytes, for telling that a run changed
// nothing.
std::vector<std::pair<std::string, std::string>> files_under(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> all;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) all.push_back({e.path().string(), read_file(e.path().string())});
  std::sort(all.begin(), all.end());
  return all;
}

// Where keltos begins its next section of a bulletin: at a Ctrl-Z, or its end.
size_t section_at(const std::string& bulletin) {
  const size_t z = bulletin.find('\x1A');
  return z == std::string::npos ? bulletin.size() : z;
}

// A board that an earlier kelday kept, left by it in each state it could be
// stopped in, is taken over by the first run: each toss shows once, the day
// is summed and kept once, the old files go, and the next event changes
// nothing. Each state is made from a day of the tosses run through, with
// the state file replaced by the old files as that version wrote them.
TEST(KeldayTakeOver, EachStateTheEarlierVersionLeft) {
  const Whole whole = whole_day();
  const std::string earlier = "done 1992-03-05 covers 1992-03-04 1992-03-04 keep 19920304\r\n";
  const std::string journal = "event 1992-03-06\r\ncovers 1992-03-05 1992-03-05\r\nkeep 19920305\r\n";
  struct Case {
    const char* what;
    int phase;       // of the event's journal; -1 for none
    bool record;     // kelday.days says the day is done
    int toss_kill;   // 0: no toss journal; 1: killed before keltos ran; 2: after it
  } cases[] = {
      {"event journal written, nothing set aside", 0, false, 0},
      {"the toss bulletins renamed to .summing", 1, false, 0},
      {"summed into the daily bulletins", 2, false, 0},
      {"copied into days/", 3, false, 0},
      {"put away as .old", 4, false, 0},
      {"a days record alone", -1, true, 0},
      {"a toss journal, killed before keltos ran", -1, false, 1},
      {"a toss journal, killed after keltos ran", -1, false, 2},
  };
  for (const Case& c : cases) {
    Board bbs;
    const std::string in = bbs.bulletins + "/";
    const int clean_tosses = c.toss_kill == 1 ? 2 : 3;
    std::string ans_before, asc_before;
    for (int i = 0; i < clean_tosses; ++i) {
      if (i == 2) ans_before = bbs.bulletin("TOSS.ANS"), asc_before = bbs.bulletin("TOSS.ASC");
      ASSERT_EQ(bbs.toss(kSampleDay[i]).status, 0) << c.what;
    }
    // The event of the 6th ran through: its record is all that is left.
    if (c.record) {
      ASSERT_EQ(bbs.event().status, 0);
    }
    ASSERT_EQ(remove((in + "kelday.state").c_str()), 0) << c.what;
    if (c.phase >= 0) {
      write_file(in + "kelday.days", earlier);
      write_file(in + "kelday.event", journal + "phase " + std::to_string(c.phase) + "\r\n");
      write_file(in + "DAILY.names", read_file(bbs.config + "/names.cfg"));
      for (const char* b : {"TOSS.ANS", "TOSS.ASC"}) {
        const std::string report = bbs.bulletin(b);
        if (c.phase >= 1) {
          ASSERT_EQ(rename((in + b).c_str(), (in + b + ".summing").c_str()), 0);
        }
        if (c.phase >= 3) {
          mkdir((in + "days").c_str(), 0755);
          write_file(in + "days/19920305" + std::string(b).substr(4), report);
        }
        if (c.phase >= 4) {
          ASSERT_EQ(rename((in + b + ".summing").c_str(), (in + b + ".old").c_str()), 0);
        }
      }
      if (c.phase >= 2) {
        write_file(in + "DAILY.ASC", whole.daily_asc);
        write_file(in + "DAILY.ANS", whole.daily_ans);
      }
    }
    if (c.record) {
      write_file(in + "kelday.days",
                 earlier + "done 1992-03-06 covers 1992-03-05 1992-03-05 keep 19920305\r\n");
    }
    if (c.toss_kill) {
      // The third toss in the spool of the earlier version, its journal
      // written with where its sections were to begin.
      const std::string spooled = bbs.spool() + "/toss-19920305-211500.000000000";
      if (c.toss_kill == 1) {
        write_file(spooled, sample_log(kSampleDay[2]));
      } else {
        const std::string day = bbs.spool() + "/archive/" + entries(bbs.spool() + "/archive")[0];
        const std::string last = day + "/" + entries(day).back();
        ASSERT_EQ(rename(last.c_str(), spooled.c_str()), 0);
        ASSERT_NE(bbs.bulletin("TOSS.ASC"), asc_before) << "both bulletins grew";
        ASSERT_NE(bbs.bulletin("TOSS.ANS"), ans_before);
      }
      const std::string ans = c.toss_kill == 1 ? bbs.bulletin("TOSS.ANS") : ans_before,
                        asc = c.toss_kill == 1 ? bbs.bulletin("TOSS.ASC") : asc_before;
      write_file(in + "kelday.toss", "toss " + spooled + "\r\nTOSS.ANS " +
                                         std::to_string(section_at(ans)) + "\r\nTOSS.ASC " +
                                         std::to_string(section_at(asc)) + "\r\n");
      auto r = bbs.step({"after-toss", bbs.log});
      EXPECT_EQ(r.status, 0) << c.what << ": " << escaped(r.err);
    }
    auto r = bbs.event();
    EXPECT_EQ(r.status, 0) << c.what << ": " << escaped(r.err);
    EXPECT_TRUE(exists(in + "kelday.state")) << c.what;
    for (const char* old : {"kelday.toss", "kelday.event", "kelday.days", "DAILY.names",
                            "TOSS.ANS.summing", "TOSS.ASC.summing", "TOSS.ANS", "TOSS.ASC"})
      EXPECT_FALSE(exists(in + old)) << c.what << ": " << old;
    EXPECT_TRUE(same_bytes(whole.daily_asc, bbs.bulletin("DAILY.ASC"))) << c.what;
    EXPECT_TRUE(same_bytes(whole.daily_ans, bbs.bulletin("DAILY.ANS"))) << c.what;
    EXPECT_TRUE(same_bytes(whole.toss_asc, bbs.bulletin("TOSS.ASC.old"))) << c.what;
    EXPECT_TRUE(same_bytes(whole.toss_ans, bbs.bulletin("TOSS.ANS.old"))) << c.what;
    EXPECT_TRUE(same_bytes(whole.toss_asc, bbs.bulletin("days/19920305.ASC"))) << c.what;
    EXPECT_TRUE(same_bytes(whole.toss_ans, bbs.bulletin("days/19920305.ANS"))) << c.what;
    EXPECT_TRUE(same_bytes(sample_log(kSampleDay[0]) + sample_log(kSampleDay[1]) +
                               sample_log(kSampleDay[2]),
                           bbs.archive()))
        << c.what;
    EXPECT_EQ(bbs.waiting(), std::vector<std::string>{}) << c.what;
    const auto after = files_under(bbs.bulletins);
    auto again = bbs.event(march(6, "08:00:00"));
    EXPECT_EQ(again.status, 0) << c.what << ": " << escaped(again.err);
    EXPECT_EQ(again.err, "") << c.what;
    EXPECT_TRUE(files_under(bbs.bulletins) == after) << c.what << ": the next event changes nothing";
  }
}

}  // namespace

namespace {

// A log of a million tosses that began and never completed, as a tosser
// that crashed on every packet of a flood writes: after-toss warns of the
// first few and counts the rest in one line, and holds no line of the log
// nor a warning per toss in memory.
TEST(KeldayTossLog, AMillionTossesThatNeverCompleted) {
  Board bbs;
  write_file(bbs.config + "/tosser.pat", read_file(SOURCE_DIR "/examples/crashmail.pat"));
  {
    std::ofstream log(bbs.log, std::ios::binary);
    const std::string toss = "^ 05-Mar-92 09:05:03 Tossing files in /bbs/inbound...\r\n";
    for (int i = 0; i < 1000000; ++i) log << toss;
    log << "= 05-Mar-92 09:05:03 Area SYSOP -- 1 messages\r\n";
    ASSERT_TRUE(log.good());
  }
  // The peak of this run alone: the test's own earlier children are not
  // in the count of a process forked for it.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    const RunResult r = bbs.step({"after-toss", bbs.log});
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    const std::string report = std::to_string(r.status) + " " + std::to_string(usage.ru_maxrss) +
                               "\n" + r.err;
    (void)!write(fds[1], report.data(), report.size());
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char block[4096];
  for (ssize_t n; (n = read(fds[0], block, sizeof block)) > 0;) report.append(block, n);
  close(fds[0]);
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  int status = -1;
  long max_rss_kib = 0;
  ASSERT_EQ(sscanf(report.c_str(), "%d %ld", &status, &max_rss_kib), 2) << escaped(report);
  const std::string err = report.substr(report.find('\n') + 1);
  EXPECT_EQ(status, 0) << escaped(err);
  size_t lines = 0;
  for (char ch : err) lines += ch == '\n';
  EXPECT_LE(lines, 6u) << escaped(err);
  EXPECT_NE(err.find("did not complete"), std::string::npos) << escaped(err);
  EXPECT_NE(err.find("and 999995 more like these"), std::string::npos) << escaped(err);
  EXPECT_GT(max_rss_kib, 0) << "the peak is measured";
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's own shadow memory comes on top
  EXPECT_LE(max_rss_kib, 16 * 1024) << "KiB at the peak of kelday and its tools";
#else
  (void)max_rss_kib;
#endif
  EXPECT_NE(bbs.bulletin("TOSS.ASC").find("SYSOP"), std::string::npos) << "the toss is reported";
}

}  // namespace

// What a sysop needs a word about, and only that: a log that after-toss
// never found all day, and a log read without tosser.pat whose Ctrl-Z hides
// the lines after it.
TEST(KeldayDay, ALogNeverFoundAndAHiddenTossAreNamed) {
  Board bbs;
  ASSERT_EQ(bbs.toss(kSampleDay[0]).status, 0);
  const std::string misspelt = bbs.logs + "/TOSS.LGO";
  for (int i = 0; i < 2; ++i) {
    auto r = bbs.step({"after-toss", misspelt});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "a toss without mail is no news";
  }
  auto event = bbs.event();
  ASSERT_EQ(event.status, 0);
  EXPECT_NE(event.err.find("never found its log '" + misspelt + "'"), std::string::npos)
      << escaped(event.err);
  EXPECT_EQ(event.err.find("'" + bbs.log + "'"), std::string::npos) << escaped(event.err);
  write_file(bbs.log, sample_log(kSampleDay[1]) + "\x1A" + sample_log(kSampleDay[2]));
  auto hidden = bbs.step({"after-toss", bbs.log}, march(6));
  ASSERT_EQ(hidden.status, 0);
  EXPECT_NE(hidden.err.find("holds a Ctrl-Z at byte " + std::to_string(sample_log(kSampleDay[1]).size()) +
                            ", and keltos counts nothing after it"),
            std::string::npos)
      << escaped(hidden.err);
  EXPECT_NE(hidden.err.find(bbs.spool() + "/archive/"), std::string::npos)
      << "named as it is after the run: " << escaped(hidden.err);
}
