// The daily routine stopped at every call of its own and of its tools, by a
// fault, a kill of the one that makes it, or a kill of them all: run again,
// it shows each toss exactly once in both toss bulletins and in the archive,
// and loses no day.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "tool_run.h"

using kel_test::entries;
using kel_test::escaped;
using kel_test::exists;
using kel_test::read_file;
using kel_test::RunOptions;
using kel_test::RunResult;
using kel_test::same_bytes;
using kel_test::TempDir;
using kel_test::write_file;

namespace {

using kel_test::Board;
using kel_test::kSampleDay;
using kel_test::march;
using kel_test::sample_log;
using kel_test::seen;
using kel_test::Steps;

// Each run of a table has a board of its own in its folder, named from
// there (board.h); a step without a fault, a toss on the event's day
// included, runs at the clock the shim gives it.
Board board_in(const TempDir& dir) { return Board::found(dir.path); }

// The bulletins of a whole day of three tosses: what a reader sees of the
// toss report put away, and the daily bulletin.
struct DayEnd {
  std::string toss_asc, toss_ans, daily_asc;
};
DayEnd day_end(const Board& board) {
  return {seen(board.bulletin("TOSS.ASC.old")), seen(board.bulletin("TOSS.ANS.old")),
          board.bulletin("DAILY.ASC")};
}
bool operator==(const DayEnd& a, const DayEnd& b) {
  return a.toss_asc == b.toss_asc && a.toss_ans == b.toss_ans && a.daily_asc == b.daily_asc;
}

DayEnd whole_day() {
  const Board board(Steps::kForTables);
  for (const char* t : kSampleDay) EXPECT_EQ(board.toss(t).status, 0);
  EXPECT_EQ(board.event().status, 0);
  const DayEnd end = day_end(board);
  EXPECT_NE(end.daily_asc.find("The BBS received 37 messages"), std::string::npos)
      << "the day sums its three tosses";
  return end;
}

const std::string kAllTosses =
    sample_log(kSampleDay[0]) + sample_log(kSampleDay[1]) + sample_log(kSampleDay[2]);

// The shim counts the calls of kelday and of every tool it runs together,
// in a file of the run's folder.
kel_test::FaultTable routine_table(std::vector<std::string> args,
                                   std::function<void(const TempDir&)> set_up,
                                   std::vector<std::string> env = {}) {
  args = kel_test::with_folders(args, "bbs", "config");
  env.push_back("PATH=" + kel_test::tools_path());
  env.push_back(kel_test::shim_clock(args).zone);
  env.push_back("KEL_SHARED_COUNT=.calls");
  return kel_test::FaultTable(KELDAY_EXE, args, std::move(set_up), env);
}

// A board whose first toss is reported and whose second is in the log.
void second_toss_in_the_log(const TempDir& dir) {
  const Board board(dir.path, Steps::kForTables);
  ASSERT_EQ(board.toss(kSampleDay[0]).status, 0);
  board.append(kSampleDay[1]);
}

// A stop at every call of the second toss's report, then the routine as
// it goes on: a run that finds nothing new, the third toss, the event.
void stop_every_report(kel_test::AtCall at, std::vector<std::string> env, bool all_calls) {
  const DayEnd whole = whole_day();
  kel_test::FaultTable table =
      routine_table({"after-toss", "log/TOSS.LOG"}, second_toss_in_the_log, env);
  const int calls = table.count(at);
  ASSERT_GT(calls, 20) << "the calls of kelday and its tools";
  std::vector<int> stops;
  for (int n = 1; n <= calls; ++n) stops.push_back(n);
  if (!all_calls) {
    std::mt19937 random(1992);
    std::shuffle(stops.begin(), stops.end(), random);
    stops.resize(30);
  }
  int taken_back = 0;
  for (int n : stops) {
    TempDir dir;
    second_toss_in_the_log(dir);
    RunOptions options = kel_test::under_shim();
    // The spool names its logs by the clock: the runs around this one see
    // the same.
    options.fixed_clock = true;
    options.env = table.env;
    options.own_group = true;
    options.capture_stderr = true;
    options.env.push_back(std::string(at == kel_test::AtCall::kFail ? "KEL_FAULT_AT" : "KEL_KILL_AT") +
                          "=" + std::to_string(n));
    const RunResult stopped = kel_test::run_tool(KELDAY_EXE, table.args, dir.path, options);
    const std::string where = "stopped at call " + std::to_string(n) + ": " + escaped(stopped.err);
    const Board board = board_in(dir);
    auto again = board.step({"after-toss", "log/TOSS.LOG"});
    ASSERT_EQ(again.status, 0) << where << "\nthe next run:\n" << escaped(again.err);
    taken_back += (stopped.err + again.err).find("it is taken back there") != std::string::npos;
    ASSERT_EQ(board.toss(kSampleDay[2]).status, 0) << where;
    ASSERT_EQ(board.event().status, 0) << where;
    EXPECT_TRUE(day_end(board) == whole) << where << "\n" << escaped(day_end(board).toss_asc);
    EXPECT_TRUE(same_bytes(kAllTosses, board.archive())) << where;
  }
  // A kill between the two bytes that make the bulletins whole leaves a
  // section in one: that instant is among the calls.
  if (all_calls && at == kel_test::AtCall::kKill) {
    EXPECT_GT(taken_back, 0);
  }
}

TEST(KeldayKill, AKillAtEveryCallOfTheRoutineOrItsTools) {
  stop_every_report(kel_test::AtCall::kKill, {}, true);
}

// A hook run from the BBS's folder names its files from there; cron's daily
// event runs from the root and names them in full. An after-toss killed at
// every call and settled by such an event reports each toss once.
TEST(KeldayKill, AHookRunFromTheBbsFolderSettledFromTheRoot) {
  const kel_test::FaultTable table =
      routine_table({"after-toss", "log/TOSS.LOG"}, second_toss_in_the_log);
  int settled = 0;
  table.run(kel_test::AtCall::kKill, [&](const std::string& stop, int, const RunResult&,
                                         const TempDir& dir) {
    const Board board = board_in(dir);
    settled += exists(dir / "bbs/kelday.state") &&
               read_file(dir / "bbs/kelday.state").find("\ntoss ") != std::string::npos;
    const RunResult event =
        kel_test::run_tool(KELDAY_EXE, {"daily-event", board.bulletins, board.config}, "/",
                           board.options(kel_test::kEventUnderShim));
    ASSERT_EQ(event.status, 0) << stop << ": " << escaped(event.err);
    ASSERT_EQ(board.step({"after-toss", "log/TOSS.LOG"}, kel_test::kEventUnderShim).status, 0)
        << stop;
    EXPECT_TRUE(same_bytes(sample_log(kSampleDay[0]) + sample_log(kSampleDay[1]), board.archive()))
        << stop;
    std::string shown = board.bulletin("days/19920304.ASC");
    if (exists(dir / "bbs/TOSS.ASC")) shown += board.bulletin("TOSS.ASC");
    // A killed keltos leaves no bytes behind a Ctrl-Z either.
    EXPECT_EQ(shown.find('\x1A'), std::string::npos) << stop;
    EXPECT_EQ(kel_test::toss_sections(shown), 2u) << stop << ": each toss once";
  });
  EXPECT_GT(settled, 5) << "kills that left a report for the event to settle";
}

TEST(KeldayKill, TheWholeGroupKilledAtRandomCalls) {
  stop_every_report(kel_test::AtCall::kKill, {"KEL_KILL_GROUP=1"}, false);
}

TEST(KeldayFaults, AFaultAtEveryCallOfTheRoutineOrItsTools) {
  stop_every_report(kel_test::AtCall::kFail, {}, true);
}

// A move by link and unlink that a kill stopped between the two leaves the
// file with both names: the log and its spooled name, a reported log's
// spooled and archived names, or the reported log of the shell routine
// before and its archived name. The next after-toss finishes the move, also
// when it meets a fault at any call itself: run again, the day shows each
// toss once and nothing reported is counted again.
TEST(KeldayFaults, AMoveLeftHalfDoneIsFinishedWhateverFails) {
  const DayEnd whole = whole_day();
  const std::string spool = "log/TOSS.LOG.kelday";
  auto reported = [](const TempDir& dir, int tosses) {
    const Board board(dir.path, Steps::kForTables);
    for (int i = 0; i < tosses; ++i) ASSERT_EQ(board.toss(kSampleDay[i]).status, 0);
  };
  auto name_twice = [](const std::string& from, const std::string& to) {
    ASSERT_EQ(link(from.c_str(), to.c_str()), 0) << from << " " << to;
  };
  // Each with a toss for the run to report: the half-moved log, or the
  // last of the day beside the other two.
  const std::vector<std::pair<const char*, std::function<void(const TempDir&)>>> halves = {
      {"the log into the spool",
       [&](const TempDir& dir) {
         reported(dir, 2);
         board_in(dir).append(kSampleDay[2]);
         name_twice(dir / "log/TOSS.LOG", dir / (spool + "/toss-19920305-213000.000000000"));
       }},
      {"a reported log into the archive",
       [&](const TempDir& dir) {
         reported(dir, 2);
         const std::string day = dir / (spool + "/archive/" + entries(dir / (spool + "/archive"))[0]);
         const std::string last = entries(day).back();
         name_twice(day + "/" + last, dir / (spool + "/" + last));
         board_in(dir).append(kSampleDay[2]);
       }},
  };
  for (const auto& [what, set_up] : halves) {
    auto finish_day = [&, what = what](const std::string& where, const TempDir& dir) {
      const std::string at = std::string(what) + ", " + where;
      const Board board = board_in(dir);
      auto again = board.step({"after-toss", "log/TOSS.LOG"});
      ASSERT_EQ(again.status, 0) << at << ":\n" << escaped(again.err);
      EXPECT_FALSE(exists(dir / "log/TOSS.LOG")) << at;
      EXPECT_FALSE(exists(dir / "log/TOSS.LOG.reported")) << at;
      for (const auto& e : entries(dir / spool)) EXPECT_NE(e.compare(0, 5, "toss-"), 0) << at;
      ASSERT_EQ(board.event().status, 0) << at;
      EXPECT_TRUE(day_end(board) == whole) << at << "\n" << escaped(day_end(board).toss_asc);
    };
    {
      TempDir dir;
      set_up(dir);
      finish_day("no fault", dir);
    }
    routine_table({"after-toss", "log/TOSS.LOG"}, set_up)
        .run(kel_test::AtCall::kFail,
             [&](const std::string& where, int, const RunResult&, const TempDir& dir) {
               finish_day(where, dir);
             });
  }
}

// Another name given to the log in the instant between kelday's look at it
// and its move, as another user may where the log's folder lets him: the
// sysop's log stays in the spool, and is counted once that name is gone.
TEST(KeldayFaults, ALogGivenAnotherNameWhileItMovesStaysInTheSpool) {
  auto set_up = [](const TempDir& dir) {
    Board(dir.path, Steps::kForTables).append(kSampleDay[0]);
  };
  const kel_test::FaultTable table = routine_table({"after-toss", "log/TOSS.LOG"}, set_up);
  const std::vector<std::string> calls = table.trace();
  const auto move = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
    return c.compare(0, 10, "renameat2 ") == 0 && c.find("TOSS.LOG.kelday/toss-") != std::string::npos;
  });
  ASSERT_NE(move, calls.end());
  TempDir dir;
  set_up(dir);
  RunOptions options = kel_test::under_shim();
  options.env = table.env;
  const RunResult r = kel_test::run_paused(KELDAY_EXE, table.args, dir.path, [&](int n) {
    if (n == move - calls.begin() + 1) {
      ASSERT_EQ(link((dir / "log/TOSS.LOG").c_str(), (dir / "log/other").c_str()), 0);
    }
  }, options);
  EXPECT_EQ(r.status, 1);
  std::string spooled;
  for (const auto& e : entries(dir / "log/TOSS.LOG.kelday"))
    if (e.compare(0, 5, "toss-") == 0) spooled += read_file(dir / ("log/TOSS.LOG.kelday/" + e));
  EXPECT_EQ(spooled, sample_log(kSampleDay[0]));
  ASSERT_EQ(unlink((dir / "log/other").c_str()), 0);
  ASSERT_EQ(board_in(dir).step({"after-toss", "log/TOSS.LOG"}).status, 0);
  EXPECT_TRUE(same_bytes(sample_log(kSampleDay[0]), board_in(dir).archive()));
}

// The daily event stopped at every call of its own and of kelsum, and run
// again, sums the day once; a toss between the two goes to the next day.
TEST(KeldayKill, TheDailyEventStoppedAtEveryCall) {
  const DayEnd whole = whole_day();
  auto set_up = [](const TempDir& dir) {
    const Board board(dir.path, Steps::kForTables);
    for (const char* t : kSampleDay) ASSERT_EQ(board.toss(t).status, 0);
  };
  for (auto at : {kel_test::AtCall::kKill, kel_test::AtCall::kFail}) {
    kel_test::FaultTable table = routine_table({"daily-event"}, set_up);
    int tossed_between = 0;
    table.run(at, [&](const std::string& stop, int, const RunResult& r, const TempDir& dir) {
      const std::string where = stop + ": " + escaped(r.err);
      // A toss of the new day between the stopped event and the next goes
      // to the new day, wherever the event stopped.
      ++tossed_between;
      const Board board = board_in(dir);
      ASSERT_EQ(board.toss(kSampleDay[0], kel_test::kEventUnderShim).status, 0) << where;
      auto again = board.event();
      ASSERT_EQ(again.status, 0) << where << "\nrun again:\n" << escaped(again.err);
      EXPECT_TRUE(day_end(board) == whole) << where;
      const std::string kept = board.bulletin("days/19920304.ASC");
      EXPECT_EQ(seen(kept), whole.toss_asc) << where << ": the day is kept";
      EXPECT_NE(seen(board.bulletin("TOSS.ASC")).find("[KEL-TOS]"), std::string::npos)
          << where << ": the toss between waits for the next day's event, whole";
    });
    EXPECT_GT(tossed_between, 3) << "stops after the event began";
  }
}

// The process ids of the children of pid.
std::vector<int> children_of(int pid) {
  std::vector<int> kids;
  DIR* proc = opendir("/proc");
  if (!proc) return kids;
  while (struct dirent* e = readdir(proc)) {
    const int child = atoi(e->d_name);
    if (child <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...: the name may hold blanks, the ) ends it.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid)
      kids.push_back(child);
  }
  closedir(proc);
  return kids;
}

// kelday stopped alone while its keltos waits for a bulletin: keltos goes on
// and reports the toss, and the next run waits for it, and then reports only
// what is new.
TEST(KeldayKill, KeldayStoppedWhileItsKeltosWaits) {
  const DayEnd whole = whole_day();
  for (int sig : {SIGKILL, SIGTERM}) {
    const Board board(Steps::kForTables);
    ASSERT_EQ(board.toss(kSampleDay[0]).status, 0);
    // A reader that holds the ASCII bulletin as a keltos run would.
    const int held = open((board.bulletins + "/TOSS.ASC").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    board.append(kSampleDay[1]);
    auto first = board.start({"after-toss", "log/TOSS.LOG"});
    // By the program's own name: the folders of a build may hold "keltos",
    // and a child not yet become keltos still has kelday's command line.
    auto is_keltos = [](int kid) {
      const std::string cmdline = read_file("/proc/" + std::to_string(kid) + "/cmdline");
      const std::string program = cmdline.substr(0, cmdline.find('\0'));
      return std::filesystem::path(program).filename() == "keltos";
    };
    bool waits = false;
    for (int i = 0; i < 1000 && !waits; ++i) {
      for (int kid : children_of(first.pid)) waits = waits || is_keltos(kid);
      if (!waits) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(waits) << "kelday never started keltos";
    kill(first.pid, sig);
    board.append(kSampleDay[2]);
    auto second = board.start({"after-toss", "log/TOSS.LOG"});
    close(held);  // the reader goes; the keltos that waits writes its section
    // The stopped run's console ends when its keltos does.
    kel_test::finish_tool(first);
    const RunResult r = kel_test::finish_tool(second);
    EXPECT_EQ(r.status, 0) << "signal " << sig << ": " << escaped(r.err);
    ASSERT_EQ(board.event().status, 0);
    EXPECT_TRUE(day_end(board) == whole)
        << "signal " << sig << "\n" << escaped(day_end(board).toss_asc);
    EXPECT_TRUE(same_bytes(kAllTosses, board.archive())) << "signal " << sig;
  }
}

}  // namespace

namespace {

// The kept reports as a reader sees them, the daily bulletin, and what
// `status` lists.
struct Kept {
  std::vector<std::pair<std::string, std::string>> days;
  std::string daily_asc;
};
Kept kept(const Board& board) {
  Kept k;
  for (const auto& e : entries(board.bulletins + "/days"))
    k.days.push_back({e, seen(board.bulletin("days/" + e))});
  k.daily_asc = board.bulletin("DAILY.ASC");
  return k;
}

// Days of tosses and events that keep three reports; the event of the 5th
// is stopped at each call of its own and of kelsum, and run again; a toss
// comes with the clock set back a day, and the next event: every row ends
// as the run without a stop does, with the three newest reports kept.
TEST(KeldayKill, DaysOfEventsKeepingThreeWithOneStoppedAtEveryCall) {
  const std::vector<std::string> event = {"daily-event", "--keep", "3"};
  auto set_up = [&](const TempDir& dir) {
    const Board board(dir.path, Steps::kForTables);
    for (int day = 2; day <= 4; ++day) {
      if (day > 2) {
        ASSERT_EQ(board.step(event, march(day, "00:05:00")).status, 0);
      }
      ASSERT_EQ(board.toss(kSampleDay[day - 2], march(day)).status, 0);
    }
  };
  // The shim's clock stands on the 5th: the event sums the 4th.
  auto go_on = [&](const Board& board, const std::string& where) {
    auto again = board.step(event, march(5, "09:30:00"));
    ASSERT_EQ(again.status, 0) << where << "\nrun again:\n" << escaped(again.err);
    ASSERT_EQ(board.toss(kSampleDay[0], march(4, "10:00:00")).status, 0) << where;
    ASSERT_EQ(board.step(event, march(6, "00:05:00")).status, 0) << where;
  };
  Kept clean;
  {
    TempDir dir;
    set_up(dir);
    const Board board = board_in(dir);
    ASSERT_EQ(board.step(event, march(5)).status, 0);
    go_on(board, "no stop");
    clean = kept(board);
    std::vector<std::string> names;
    for (const auto& d : clean.days) names.push_back(d.first);
    ASSERT_EQ(names, (std::vector<std::string>{"19920303.ANS", "19920303.ASC", "19920304.ANS",
                                               "19920304.ASC", "19920305.ANS", "19920305.ASC"}));
    ASSERT_NE(clean.days[5].second.find("[KEL-TOS]"), std::string::npos)
        << "the toss of a clock set back goes to the open day";
  }
  for (auto at : {kel_test::AtCall::kKill, kel_test::AtCall::kFail}) {
    kel_test::FaultTable table = routine_table({"daily-event"}, set_up);
    table.args = kel_test::with_folders(event, "bbs", "config");
    table.run(at, [&](const std::string& stop, int, const RunResult& r, const TempDir& dir) {
      const std::string where = stop + ": " + escaped(r.err);
      const Board board = board_in(dir);
      go_on(board, where);
      const Kept k = kept(board);
      EXPECT_TRUE(k.days == clean.days) << where;
      EXPECT_TRUE(same_bytes(clean.daily_asc, k.daily_asc)) << where;
      auto status = board.step({"status"}, march(6, "08:00:00"));
      EXPECT_NE(status.out.find("kept reports: 19920303 19920304 19920305"), std::string::npos)
          << where << "\n" << escaped(status.out);
      for (const char* folder : {"bbs", "bbs/days"})
        for (const auto& e : entries(dir / folder))
          EXPECT_NE(e.compare(0, 4, ".kel"), 0) << where << ": " << folder << "/" << e;
      auto summed = board.event(march(6, "08:00:00"), {"--again"});
      EXPECT_EQ(summed.status, 0) << where << "\n" << escaped(summed.err);
      EXPECT_TRUE(same_bytes(clean.daily_asc, board.bulletin("DAILY.ASC"))) << where;
    });
  }
}

}  // namespace

namespace {

// A toss into the *.MSG bases FIDONEWS and SYSOP: two messages from outside
// and one of the board's own, and one from outside.
void bases_toss(const Board& board, int toss) {
  for (int n = 1; n <= 3; ++n) board.store("FIDONEWS", toss * 10 + n, n == 2);
  board.store("SYSOP", toss * 10 + 4, false);
  toss == 1 ? void() : write_file(board.log, sample_log(kSampleDay[0]));
}

}  // namespace

// A report of what the bases gained, stopped at every call by a fault or a
// kill: run again, the day shows each toss once, counted from the bases.
TEST(KeldayKill, ABasesReportStoppedAtEveryCall) {
  auto set_up = [](const TempDir& dir) {
    const Board board(dir.path, Steps::kForTables);
    board.add_bases({"FIDONEWS", "SYSOP"});
    ASSERT_EQ(board.step({"after-toss", "log/TOSS.LOG"}).status, 0);  // marks the bases
    bases_toss(board, 1);
    ASSERT_EQ(board.step({"after-toss", "log/TOSS.LOG"}).status, 0);
    bases_toss(board, 2);
  };
  auto rest_of_day = [&](const Board& board) {
    bases_toss(board, 3);
    EXPECT_EQ(board.step({"after-toss", "log/TOSS.LOG"}).status, 0);
    EXPECT_EQ(board.event().status, 0);
    return day_end(board);
  };
  DayEnd whole;
  {
    TempDir dir;
    set_up(dir);
    ASSERT_EQ(board_in(dir).step({"after-toss", "log/TOSS.LOG"}).status, 0);
    whole = rest_of_day(board_in(dir));
    ASSERT_NE(whole.daily_asc.find("The BBS received 9 messages in 2 echo areas"), std::string::npos)
        << whole.daily_asc;
  }
  for (const auto at : {kel_test::AtCall::kKill, kel_test::AtCall::kFail}) {
    const kel_test::FaultTable table = routine_table({"after-toss", "log/TOSS.LOG"}, set_up);
    table.run(at, [&](const std::string& stop, int, const RunResult& stopped, const TempDir& dir) {
      auto again = board_in(dir).step({"after-toss", "log/TOSS.LOG"});
      ASSERT_EQ(again.status, 0) << stop << "\nthe next run:\n" << escaped(again.err);
      const DayEnd end = rest_of_day(board_in(dir));
      EXPECT_EQ(end.daily_asc, whole.daily_asc) << stop;
      // A base that a fault kept from being read is counted by a later
      // report, and the run says so.
      if (stopped.err.find("what it gained is reported by a later run") == std::string::npos)
        EXPECT_TRUE(end == whole) << stop << "\n" << escaped(end.toss_asc);
      else
        EXPECT_NE(stopped.status, 0) << stop;
    });
  }
}
