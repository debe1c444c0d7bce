// A day of tosses: three keltos runs fill one report, which kelsum sums.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tool_run.h"

using kel_test::read_file;
using kel_test::run_tool;
using kel_test::same_bytes;
using kel_test::TempDir;
using kel_test::write_file;

TEST(Day, ThreeTossesMakeOneSummary) {
  TempDir dir;
  write_file(dir / "areas.cfg", "FIDONEWS\r\nSYSOP\r\nNET\r\nTECH\r\nQUIET\r\n");
  const char* logs[] = {
      "Toss FIDONEWS 1\r\nToss FIDONEWS 2\r\nToss SYSOP\r\n",
      "Toss NETMAIL\r\nToss TECH\r\nToss SYSOP\r\nToss SYSOP\r\n",
      "Nothing for us\r\n",
      "Toss FIDONEWS 3\r\n",
  };
  for (const char* log : logs) {
    write_file(dir / "toss.log", log);
    ASSERT_EQ(run_tool(KELTOS_EXE, {"toss.log", "toss.ans", "toss.asc", "areas.cfg"},
                       dir.path)
                  .status,
              0);
  }
  write_file(dir / "names.cfg", "FIDONEWS SYSOP NET\r\nTECH QUIET\r\nMar");
  auto r = run_tool(KELSUM_EXE, {"toss.asc", "day.ans", "day.asc", "names.cfg"},
                    dir.path, kel_test::own_clock());
  ASSERT_EQ(r.status, 0);
  const std::string lines =
      "\xFE FIDONEWS        (3 message(s) received yesterday)\r\n"
      "\xFE SYSOP           (3 message(s) received yesterday)\r\n"
      "\xFE NET             (1 message(s) received yesterday)\r\n"
      "\xFE TECH            (1 message(s) received yesterday)\r\n";
  const std::string summary = read_file(dir / "day.asc");
  const std::string totals =
      "\r\n     The BBS received 8 messages in 4 echo areas yesterday\r\n\r\n";
  ASSERT_GT(summary.size(), lines.size() + totals.size());
  EXPECT_TRUE(same_bytes(lines + totals, summary.substr(summary.size() - lines.size() -
                                                        totals.size())));
  EXPECT_NE(r.out.find(lines), std::string::npos) << kel_test::escaped(r.out);
}

// The routine in examples/, as cron and a tosser's hook run it: the tosser
// appends every toss to one log, and each toss must be counted once.
struct Routine {
  TempDir dir;
  std::string bulletins = dir.path;
  std::string config = SOURCE_DIR "/examples";
  kel_test::RunOptions options;
  Routine() {
    options.env = {std::string("KELTOS=") + KELTOS_EXE, std::string("KELSUM=") + KELSUM_EXE};
  }
  // Runs a step of the routine; what it says on standard error is in out.
  kel_test::RunResult step(std::vector<std::string> args,
                           std::vector<std::string> env = {}) {
    args.insert(args.begin() + 1, {bulletins, config});
    args.insert(args.begin(), {"-c", "exec 2>&1; exec /bin/bash \"$@\"", "routine",
                               SOURCE_DIR "/examples/nightly.sh"});
    kel_test::RunOptions with = options;
    with.env.insert(with.env.end(), env.begin(), env.end());
    return run_tool("/bin/bash", args, dir.path, with);
  }
  // The tosser appends a toss to its log; the hook reports it.
  kel_test::RunResult toss(const std::string& sample, std::vector<std::string> env = {}) {
    write_file(dir / "TOSS.LOG", read_file(dir / "TOSS.LOG") + sample_log(sample));
    return step({"after-toss", dir / "TOSS.LOG"}, env);
  }
  static std::string sample_log(const std::string& name) {
    return read_file(SOURCE_DIR "/examples/logs/" + name);
  }
  std::string totals() {
    std::string summary = read_file(dir / "DAILY.ASC");
    size_t at = summary.find("The BBS received");
    return at == std::string::npos ? "" : summary.substr(at, summary.find('\r', at) - at);
  }
  bool spool_empty() {
    for (const auto& name : kel_test::entries(dir.path))
      if (name.find(".toss-") != std::string::npos) return false;
    return true;
  }
};

const char* const kSampleDay[] = {"toss-0905.log", "toss-1330.log", "toss-2115.log"};

// The bulletins of the sample day run through without a hitch.
struct DayResult {
  std::string daily_ans, daily_asc, toss_asc;
};
DayResult sample_day(std::vector<const char*> tosses = {std::begin(kSampleDay),
                                                        std::end(kSampleDay)}) {
  Routine day;
  for (const char* toss : tosses) EXPECT_EQ(day.toss(toss).status, 0) << toss;
  EXPECT_EQ(day.step({"daily-event"}).status, 0);
  return {read_file(day.dir / "DAILY.ANS"), read_file(day.dir / "DAILY.ASC"),
          read_file(day.dir / "TOSS.ASC.old")};
}

// Makes the routine's shell kill itself with SIGKILL in front of its n-th
// command, as a power cut or an impatient sysop could.
std::vector<std::string> kill_at(const Routine& day, int n) {
  write_file(day.dir / "kill.sh",
             "kel_step=0\n"
             "trap 'kel_step=$((kel_step + 1)); "
             "if [ \"$kel_step\" -eq \"$KILL_AT\" ]; then kill -9 $$; fi' DEBUG\n");
  return {"BASH_ENV=" + day.dir / "kill.sh", "KILL_AT=" + std::to_string(n)};
}

TEST(Routine, AnAppendingTosserLogIsCountedOncePerToss) {
  Routine day;
  std::string all;
  for (const char* toss : kSampleDay) {
    all += Routine::sample_log(toss);
    ASSERT_EQ(day.toss(toss).status, 0) << toss;
    EXPECT_FALSE(kel_test::exists(day.dir / "TOSS.LOG")) << "moved aside for the next toss";
  }
  EXPECT_TRUE(same_bytes(all, read_file(day.dir / "TOSS.LOG.archive")));
  ASSERT_EQ(day.step({"daily-event"}).status, 0);
  EXPECT_EQ(day.totals(), "The BBS received 37 messages in 8 echo areas yesterday");
  EXPECT_EQ(kel_test::entries(day.dir.path),
            (std::vector<std::string>{"DAILY.ANS", "DAILY.ASC", "DAILY.names", "TOSS.ANS.old",
                                      "TOSS.ASC.old", "TOSS.LOG.archive", "nightly.lock"}));
}

TEST(Routine, ADayWithoutMailShowsNoMail) {
  Routine day;
  ASSERT_EQ(day.toss("toss-0905.log").status, 0);
  ASSERT_EQ(day.step({"daily-event"}).status, 0);
  EXPECT_EQ(day.totals(), "The BBS received 15 messages in 7 echo areas yesterday");
  // The next day no toss came: the hook finds no log, and the summary says so.
  ASSERT_EQ(day.step({"after-toss", day.dir / "TOSS.LOG"}).status, 0);
  ASSERT_EQ(day.step({"daily-event"}).status, 0);
  EXPECT_EQ(day.totals(), "The BBS received 0 messages in 0 echo areas yesterday");
}

TEST(Routine, ATossThatCouldNotBeReportedIsReportedByTheNextRun) {
  const DayResult whole = sample_day();
  Routine day;
  // A bulletin that cannot be opened fails the first two tosses' reports.
  ASSERT_EQ(mkdir((day.dir / "TOSS.ASC").c_str(), 0755), 0);
  for (const char* toss : {kSampleDay[0], kSampleDay[1]}) {
    auto r = day.toss(toss);
    EXPECT_EQ(r.status, 1) << toss;
    EXPECT_NE(r.out.find("TOSS.ASC"), std::string::npos) << kel_test::escaped(r.out);
    EXPECT_FALSE(kel_test::exists(day.dir / "TOSS.LOG")) << "in the spool";
  }
  ASSERT_EQ(rmdir((day.dir / "TOSS.ASC").c_str()), 0);
  ASSERT_EQ(day.toss(kSampleDay[2]).status, 0);
  EXPECT_TRUE(day.spool_empty());
  ASSERT_EQ(day.step({"daily-event"}).status, 0);
  // The reports in the order of the tosses, as on a day without trouble.
  EXPECT_TRUE(same_bytes(whole.toss_asc, read_file(day.dir / "TOSS.ASC.old")));
  EXPECT_TRUE(same_bytes(whole.daily_asc, read_file(day.dir / "DAILY.ASC")));
  EXPECT_TRUE(same_bytes(Routine::sample_log(kSampleDay[0]) + Routine::sample_log(kSampleDay[1]) +
                             Routine::sample_log(kSampleDay[2]),
                         read_file(day.dir / "TOSS.LOG.archive")));
}

TEST(Routine, RunsAtOnceReportASpooledTossOnce) {
  const DayResult whole = sample_day();
  Routine day;
  ASSERT_EQ(mkdir((day.dir / "TOSS.ASC").c_str(), 0755), 0);
  EXPECT_EQ(day.toss(kSampleDay[0]).status, 1);
  EXPECT_EQ(day.toss(kSampleDay[1]).status, 1);
  ASSERT_EQ(rmdir((day.dir / "TOSS.ASC").c_str()), 0);
  std::vector<kel_test::StartedRun> runs;
  for (int i = 0; i < 4; ++i)
    runs.push_back(kel_test::start_tool(
        "/bin/bash",
        {SOURCE_DIR "/examples/nightly.sh", "after-toss", day.dir.path, day.config,
         day.dir / "TOSS.LOG"},
        day.dir.path, day.options));
  for (auto& run : runs) EXPECT_EQ(kel_test::finish_tool(run).status, 0);
  ASSERT_EQ(day.toss(kSampleDay[2]).status, 0);
  ASSERT_EQ(day.step({"daily-event"}).status, 0);
  EXPECT_TRUE(same_bytes(whole.toss_asc, read_file(day.dir / "TOSS.ASC.old")));
}

// A kill at any point of a toss's report loses nothing; only a kill right
// after keltos, in front of the rename that takes the log out of the spool,
// reports it twice.
TEST(Routine, AKilledReportIsFinishedByTheNextRun) {
  const DayResult whole = sample_day();
  const DayResult twice = sample_day({kSampleDay[0], kSampleDay[1], kSampleDay[1], kSampleDay[2]});
  int counted_twice = 0, n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 200) << "the routine never ended";
    Routine day;
    ASSERT_EQ(day.toss(kSampleDay[0]).status, 0);
    auto killed = day.toss(kSampleDay[1], kill_at(day, n));
    if (killed.status == 0) break;  // past the last command
    ASSERT_EQ(killed.status, 128 + 9) << "command " << n << ": " << kel_test::escaped(killed.out);
    ASSERT_EQ(day.step({"after-toss", day.dir / "TOSS.LOG"}).status, 0) << n;
    ASSERT_EQ(day.toss(kSampleDay[2]).status, 0) << n;
    ASSERT_EQ(day.step({"daily-event"}).status, 0) << n;
    EXPECT_TRUE(day.spool_empty()) << n;
    const std::string daily = read_file(day.dir / "DAILY.ASC");
    if (daily == twice.daily_asc) {
      ++counted_twice;
      continue;
    }
    EXPECT_TRUE(same_bytes(whole.daily_asc, daily)) << "killed in front of command " << n;
    const std::string archive = read_file(day.dir / "TOSS.LOG.archive");
    for (const char* toss : kSampleDay)
      EXPECT_NE(archive.find(Routine::sample_log(toss)), std::string::npos) << n << toss;
  }
  EXPECT_LE(counted_twice, 1);
  EXPECT_GT(n, 10) << "the kill never came";
}

#ifdef FAULT_SHIM
// A keltos run that fails at one of its last calls, after a bulletin may
// have been made whole, ends with status 1 and both bulletins as a reader
// saw them; so the routine reports that toss again with the next, and it
// shows once. The fault is set from the end of a run on copies of the
// bulletins, whose calls are the same.
TEST(Routine, ATossWhoseReportFailedAtItsEndShowsOnce) {
  const DayResult whole = sample_day();
  auto seen = [](const std::string& bytes) { return bytes.substr(0, bytes.find('\x1A')); };
  for (int back : {2, 1, 0}) {
    Routine day;
    write_file(day.dir / "keltos.sh",
               "#!/bin/bash\n"
               "if [ -e \"$ONCE\" ]; then\n"
               "  rm -f \"$ONCE\"\n"
               "  t=$(mktemp -d)\n"
               "  cp -- \"$2\" \"$t/a\" && cp -- \"$3\" \"$t/b\"\n"
               "  LD_PRELOAD=$SHIM KEL_FAULT_CALLS=$t/n \"$REAL\" \"$1\" \"$t/a\" \"$t/b\" \"$4\" >/dev/null\n"
               "  n=$(( $(cat \"$t/n\") - BACK ))\n"
               "  rm -rf \"$t\"\n"
               "  LD_PRELOAD=$SHIM KEL_FAULT_AT=$n exec \"$REAL\" \"$@\"\n"
               "fi\n"
               "exec \"$REAL\" \"$@\"\n");
    ASSERT_EQ(chmod((day.dir / "keltos.sh").c_str(), 0755), 0);
    day.options.env = {"KELTOS=" + day.dir / "keltos.sh", std::string("REAL=") + KELTOS_EXE,
                       std::string("KELSUM=") + KELSUM_EXE, std::string("SHIM=") + FAULT_SHIM,
                       "ONCE=" + day.dir / "once", "BACK=" + std::to_string(back)};
    ASSERT_EQ(day.toss(kSampleDay[0]).status, 0);
    write_file(day.dir / "once", "");
    auto failed = day.toss(kSampleDay[1]);
    EXPECT_EQ(failed.status, 1) << back << ": " << kel_test::escaped(failed.out);
    ASSERT_EQ(day.toss(kSampleDay[2]).status, 0) << back;
    ASSERT_EQ(day.step({"daily-event"}).status, 0) << back;
    EXPECT_TRUE(same_bytes(seen(whole.toss_asc), seen(read_file(day.dir / "TOSS.ASC.old"))))
        << "the fault " << back << " calls from the end";
    EXPECT_TRUE(same_bytes(whole.daily_asc, read_file(day.dir / "DAILY.ASC"))) << back;
  }
}
#endif

TEST(Routine, AFailedDailyEventRunAgainSumsTheSameDay) {
  const DayResult whole = sample_day();
  Routine day;
  for (const char* toss : kSampleDay) ASSERT_EQ(day.toss(toss).status, 0);
  // kelsum fails, then the config folder has a typo.
  EXPECT_EQ(day.step({"daily-event"}, {"KELSUM=/bin/false"}).status, 1);
  day.config = day.dir / "exampels";
  auto typo = day.step({"daily-event"});
  EXPECT_EQ(typo.status, 1);
  EXPECT_NE(typo.out.find("exampels"), std::string::npos) << kel_test::escaped(typo.out);
  day.config = SOURCE_DIR "/examples";
  ASSERT_EQ(day.step({"daily-event"}).status, 0);
  EXPECT_TRUE(same_bytes(whole.daily_asc, read_file(day.dir / "DAILY.ASC")));
  EXPECT_TRUE(same_bytes(whole.daily_ans, read_file(day.dir / "DAILY.ANS")));
  EXPECT_TRUE(same_bytes(whole.toss_asc, read_file(day.dir / "TOSS.ASC.old")));
}

// Killed in front of any of its commands, the daily event run again gives
// the bulletins of one run; a toss after the event began goes to tomorrow.
TEST(Routine, AKilledDailyEventRunAgainSumsTheSameDay) {
  const DayResult whole = sample_day();
  const DayResult tomorrow = sample_day({kSampleDay[0]});
  int n = 1, tossed_between = 0;
  for (;; ++n) {
    ASSERT_LT(n, 200) << "the event never ended";
    Routine day;
    for (const char* toss : kSampleDay) ASSERT_EQ(day.toss(toss).status, 0);
    auto killed = day.step({"daily-event"}, kill_at(day, n));
    if (killed.status == 0) break;
    ASSERT_EQ(killed.status, 128 + 9) << "command " << n << ": " << kel_test::escaped(killed.out);
    const bool begun = kel_test::exists(day.dir / "TOSS.ASC.summing");
    if (begun) {
      ++tossed_between;
      ASSERT_EQ(day.toss(kSampleDay[0]).status, 0) << n;
    }
    ASSERT_EQ(day.step({"daily-event"}).status, 0) << n;
    EXPECT_TRUE(same_bytes(whole.daily_asc, read_file(day.dir / "DAILY.ASC")))
        << "killed in front of command " << n;
    EXPECT_TRUE(same_bytes(whole.daily_ans, read_file(day.dir / "DAILY.ANS"))) << n;
    EXPECT_TRUE(same_bytes(whole.toss_asc, read_file(day.dir / "TOSS.ASC.old"))) << n;
    // Both reports are put away, and nothing is left being summed for the
    // next day's event to take for a day done.
    EXPECT_FALSE(kel_test::exists(day.dir / "TOSS.ASC.summing")) << n;
    EXPECT_FALSE(kel_test::exists(day.dir / "TOSS.ANS.summing")) << n;
    EXPECT_TRUE(kel_test::exists(day.dir / "TOSS.ANS.old")) << n;
    if (!begun) {
      EXPECT_FALSE(kel_test::exists(day.dir / "TOSS.ANS")) << n;
    }
    if (begun) {
      ASSERT_EQ(day.step({"daily-event"}).status, 0) << n;
      EXPECT_TRUE(same_bytes(tomorrow.daily_asc, read_file(day.dir / "DAILY.ASC"))) << n;
    }
  }
  EXPECT_GT(tossed_between, 3) << "the kills never came after the event began";
}

TEST(Routine, FailuresAreLoud) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* config_file;  // left out of a config folder of the case's own
                              // (tosser.pat: written with an empty first line)
    const char* says;
  };
  const Case cases[] = {
      {"no log folder", {"after-toss", "nowhere/TOSS.LOG"}, {}, nullptr, "nowhere/TOSS.LOG"},
      {"no keltos", {"after-toss", "TOSS.LOG"}, {"KELTOS=/nonexistent/keltos"}, nullptr,
       "/nonexistent/keltos"},
      {"no kelsum", {"daily-event"}, {"KELSUM=/nonexistent/kelsum"}, nullptr,
       "/nonexistent/kelsum"},
      {"no areas.cfg", {"after-toss", "TOSS.LOG"}, {}, "areas.cfg", "areas.cfg"},
      {"no names.cfg", {"daily-event"}, {}, "names.cfg", "names.cfg"},
      {"no kelfeed", {"after-toss", "TOSS.LOG"}, {"KELFEED=/nonexistent/kelfeed"},
       "tosser.pat", "/nonexistent/kelfeed"},
      {"an empty pattern", {"after-toss", "TOSS.LOG"}, {"KELFEED=/bin/true"}, "tosser.pat",
       "tosser.pat"},
      {"no bulletin folder", {"daily-event"}, {}, nullptr, "bbs"},
  };
  for (const Case& c : cases) {
    Routine day;
    write_file(day.dir / "TOSS.LOG", Routine::sample_log(kSampleDay[0]));
    if (c.config_file) {
      day.config = day.dir / "config";
      ASSERT_EQ(mkdir(day.config.c_str(), 0755), 0);
      write_file(day.config + "/areas.cfg", read_file(SOURCE_DIR "/examples/areas.cfg"));
      write_file(day.config + "/names.cfg", read_file(SOURCE_DIR "/examples/names.cfg"));
      const std::string file = day.config + "/" + c.config_file;
      if (std::string(c.config_file) == "tosser.pat")
        write_file(file, "\r\nArea {tag} -- {count} messages\r\n");
      else
        std::remove(file.c_str());
    }
    std::vector<std::string> args = c.args;
    if (args.size() > 1) args[1] = day.dir / args[1];
    if (std::string(c.what) == "no bulletin folder") day.bulletins = day.dir / "bbs";
    auto r = day.step(args, c.env);
    EXPECT_EQ(r.status, 1) << c.what << ": " << kel_test::escaped(r.out);
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << ": " << kel_test::escaped(r.out);
    EXPECT_TRUE(same_bytes(Routine::sample_log(kSampleDay[0]), read_file(day.dir / "TOSS.LOG")))
        << c.what << ": the log stays for the next run";
  }
}

// keltos shows 15 characters of a tag, so kelsum must look for those.
TEST(Routine, NamesLongerThanTheReportShowsAreSummed) {
  Routine day;
  day.config = day.dir / "config";
  ASSERT_EQ(mkdir(day.config.c_str(), 0755), 0);
  write_file(day.config + "/areas.cfg",
             "LINUX_ADMIN_GENERAL\r\nLINUX_ADMIN_GENERIC\r\nSYSOP\r\nSYSOP_CHAT_LONGER\r\n");
  const std::string names =
      "SYSOP LINUX_ADMIN_GENERAL LINUX_ADMIN_GENERIC SYSOP_CHAT_LONGER SYSOP";
  write_file(day.config + "/names.cfg", names + "\r\n\x1A" "AFTER_THE_END\r\n");
  write_file(day.dir / "TOSS.LOG",
             "Toss LINUX_ADMIN_GENERAL\r\nToss LINUX_ADMIN_GENERAL\r\nToss SYSOP\r\n"
             "Toss SYSOP_CHAT_LONGER\r\n");
  ASSERT_EQ(day.step({"after-toss", day.dir / "TOSS.LOG"}).status, 0);
  auto r = day.step({"daily-event"});
  ASSERT_EQ(r.status, 0) << kel_test::escaped(r.out);
  EXPECT_NE(r.out.find("nightly.sh: warning: names.cfg has LINUX_ADMIN_GENERAL and "
                       "LINUX_ADMIN_GENERIC, which the toss report shows alike as "
                       "LINUX_ADMIN_GEN; they are summed as one\n"),
            std::string::npos)
      << kel_test::escaped(r.out);
  EXPECT_TRUE(kel_test::ends_with(
      "\xFE SYSOP           (2 message(s) received yesterday)\r\n"
      "\xFE LINUX_ADMIN_GEN (2 message(s) received yesterday)\r\n"
      "\xFE SYSOP_CHAT_LONG (1 message(s) received yesterday)\r\n"
      "\r\n     The BBS received 5 messages in 3 echo areas yesterday\r\n\r\n",
      read_file(day.dir / "DAILY.ASC")));
  EXPECT_EQ(read_file(day.config + "/names.cfg"), names + "\r\n\x1A" "AFTER_THE_END\r\n");
}

// A tosser that logs a count per area is read through kelfeed with the
// pattern of tosser.pat, whatever its first line ends in.
TEST(Routine, ThePatternOfTheTosserCountsItsSummaryLines) {
  for (const char* pattern_file : {"Area {tag} -- {count} messages\r\nignored\r\n",
                                   "Area {tag} -- {count} messages\n",
                                   "Area {tag} -- {count} messages"}) {
    Routine day;
    day.config = day.dir / "config";
    ASSERT_EQ(mkdir(day.config.c_str(), 0755), 0);
    write_file(day.config + "/areas.cfg", "FIDO\r\nFIDO_SYSOP\r\nSYSOP\r\n");
    write_file(day.config + "/names.cfg", "FIDO FIDO_SYSOP SYSOP\r\n");
    write_file(day.config + "/tosser.pat", pattern_file);
    day.options.env.push_back(std::string("KELFEED=") + KELFEED_EXE);
    write_file(day.dir / "TOSS.LOG",
               "= 05-Mar-92 09:05:02 Unknown area FIDO_CHAT\r\n"
               "= 05-Mar-92 09:05:03 Area FIDO -- 3 messages (1 dupes)\r\n"
               "= 05-Mar-92 09:05:03 Area FIDO_SYSOP -- 0 messages (2 dupes)\r\n"
               "= 05-Mar-92 09:05:03 Area SYSOP -- 12 messages\r\n");
    auto r = day.step({"after-toss", day.dir / "TOSS.LOG"});
    ASSERT_EQ(r.status, 0) << kel_test::escaped(r.out);
    EXPECT_NE(r.out.find("\xFE FIDO            (3 messages tossed)\r\n"
                         "\xFE SYSOP           (12 messages tossed)\r\n"),
              std::string::npos)
        << kel_test::escaped(pattern_file) << kel_test::escaped(r.out);
    ASSERT_EQ(day.step({"daily-event"}).status, 0);
    EXPECT_EQ(day.totals(), "The BBS received 15 messages in 2 echo areas yesterday");
  }
}

// cmd.exe finds the labels of a batch file with LF line ends in the wrong
// places, so nightly.cmd must keep its CR LF through every edit.
TEST(Routine, TheWindowsRoutineHasDosLineEnds) {
  const std::string script = read_file(SOURCE_DIR "/examples/nightly.cmd");
  ASSERT_FALSE(script.empty());
  size_t lines = 0;
  for (size_t at = script.find('\n'); at != std::string::npos; at = script.find('\n', at + 1)) {
    ++lines;
    ASSERT_TRUE(at > 0 && script[at - 1] == '\r') << "line " << lines << " ends in a bare LF";
  }
  EXPECT_TRUE(kel_test::ends_with("\r\n", script));
}
