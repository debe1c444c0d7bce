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

#include "sample_day.h"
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

using kel_test::kSampleDay;
using kel_test::sample_log;
using kel_test::tools_path;

// A BBS in a folder of its own, named from there, so that a table of runs
// can give each run a folder of its own.
void make_bbs(const TempDir& dir) {
  for (const char* d : {"bbs", "config", "log"}) ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
  for (const char* f : {"areas.cfg", "names.cfg"})
    write_file(dir / ("config/" + std::string(f)), read_file(SOURCE_DIR "/examples/" + std::string(f)));
}

// A toss belongs to the local day it is reported on, and the event sums the
// day before. Under the shim the clock stands at one time, 09:05:03 UTC; so
// the tosses run 12 hours behind UTC, at 21:05:03 on the 4th, and the events
// 12 hours ahead, at 21:05:03 on the 5th, where the 4th is the day before.
// The runs without the shim see the same local times.
std::string zone_of(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "daily-event") != args.end() ? "TZ=KEL-12"
                                                                           : "TZ=KEL+12";
}

// One step of the routine in dir, without faults; a toss on the event's day
// when `next_day`.
RunResult step(const TempDir& dir, std::vector<std::string> args, bool next_day = false) {
  args.insert(args.begin() + 1, {"bbs", "config"});
  const std::string zone = next_day ? "TZ=KEL-12" : zone_of(args);
  RunOptions options;
  options.env = {"PATH=" + tools_path(), zone};
  options.capture_stderr = true;
  options.clock = zone == "TZ=KEL-12" ? "1992-03-05 21:05:03" : "1992-03-04 21:05:03";
  return kel_test::run_tool(KELDAY_EXE, args, dir.path, options);
}

void toss(const TempDir& dir, const char* sample) {
  write_file(dir / "log/TOSS.LOG", read_file(dir / "log/TOSS.LOG") + sample_log(sample));
}

std::string seen(const std::string& bytes) { return bytes.substr(0, bytes.find('\x1A')); }

// What the archive holds, in the order of the tosses.
std::string archive(const TempDir& dir) {
  std::string all;
  const std::string a = dir / "log/TOSS.LOG.kelday/archive";
  if (!exists(a)) return all;
  for (const auto& day : entries(a))
    for (const auto& t : entries(a + "/" + day)) all += read_file(a + "/" + day + "/" + t);
  return all;
}

// The bulletins of a whole day of three tosses: what a reader sees of the
// toss report put away, and the daily bulletin.
struct DayEnd {
  std::string toss_asc, toss_ans, daily_asc;
};
DayEnd day_end(const TempDir& dir) {
  return {seen(read_file(dir / "bbs/TOSS.ASC.old")), seen(read_file(dir / "bbs/TOSS.ANS.old")),
          read_file(dir / "bbs/DAILY.ASC")};
}
bool operator==(const DayEnd& a, const DayEnd& b) {
  return a.toss_asc == b.toss_asc && a.toss_ans == b.toss_ans && a.daily_asc == b.daily_asc;
}

DayEnd whole_day() {
  TempDir dir;
  make_bbs(dir);
  for (const char* t : kSampleDay) {
    toss(dir, t);
    EXPECT_EQ(step(dir, {"after-toss", "log/TOSS.LOG"}).status, 0);
  }
  EXPECT_EQ(step(dir, {"daily-event"}).status, 0);
  const DayEnd end = day_end(dir);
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
  args.insert(args.begin() + 1, {"bbs", "config"});
  env.push_back("PATH=" + tools_path());
  env.push_back(zone_of(args));
  env.push_back("KEL_SHARED_COUNT=.calls");
  return kel_test::FaultTable(KELDAY_EXE, args, std::move(set_up), env);
}

// A stop at every call of the second toss's report, then the routine as
// it goes on: a run that finds nothing new, the third toss, the event.
void stop_every_report(kel_test::AtCall at, std::vector<std::string> env, bool all_calls) {
  const DayEnd whole = whole_day();
  auto set_up = [](const TempDir& dir) {
    make_bbs(dir);
    toss(dir, kSampleDay[0]);
    ASSERT_EQ(step(dir, {"after-toss", "log/TOSS.LOG"}).status, 0);
    toss(dir, kSampleDay[1]);
  };
  kel_test::FaultTable table = routine_table({"after-toss", "log/TOSS.LOG"}, set_up, env);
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
    set_up(dir);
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
    auto again = step(dir, {"after-toss", "log/TOSS.LOG"});
    ASSERT_EQ(again.status, 0) << where << "\nthe next run:\n" << escaped(again.err);
    taken_back += (stopped.err + again.err).find("it is taken back there") != std::string::npos;
    toss(dir, kSampleDay[2]);
    ASSERT_EQ(step(dir, {"after-toss", "log/TOSS.LOG"}).status, 0) << where;
    ASSERT_EQ(step(dir, {"daily-event"}).status, 0) << where;
    EXPECT_TRUE(day_end(dir) == whole) << where << "\n" << escaped(day_end(dir).toss_asc);
    EXPECT_TRUE(same_bytes(kAllTosses, archive(dir))) << where;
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
  auto set_up = [](const TempDir& dir) {
    make_bbs(dir);
    toss(dir, kSampleDay[0]);
    ASSERT_EQ(step(dir, {"after-toss", "log/TOSS.LOG"}).status, 0);
    toss(dir, kSampleDay[1]);
  };
  const kel_test::FaultTable table = routine_table({"after-toss", "log/TOSS.LOG"}, set_up);
  int settled = 0;
  table.run(kel_test::AtCall::kKill, [&](const std::string& stop, int, const RunResult&,
                                         const TempDir& dir) {
    settled += exists(dir / "bbs/kelday.state") &&
               read_file(dir / "bbs/kelday.state").find("\ntoss ") != std::string::npos;
    RunOptions options;
    options.env = {"PATH=" + tools_path(), "TZ=KEL-12"};
    options.clock = "1992-03-05 21:05:03";
    options.capture_stderr = true;
    const RunResult event =
        kel_test::run_tool(KELDAY_EXE, {"daily-event", dir / "bbs", dir / "config"}, "/", options);
    ASSERT_EQ(event.status, 0) << stop << ": " << escaped(event.err);
    ASSERT_EQ(step(dir, {"after-toss", "log/TOSS.LOG"}, true).status, 0) << stop;
    EXPECT_TRUE(same_bytes(sample_log(kSampleDay[0]) + sample_log(kSampleDay[1]), archive(dir)))
        << stop;
    std::string shown = read_file(dir / "bbs/days/19920304.ASC");
    if (exists(dir / "bbs/TOSS.ASC")) shown += read_file(dir / "bbs/TOSS.ASC");
    // A killed keltos leaves no bytes behind a Ctrl-Z either.
    EXPECT_EQ(shown.find('\x1A'), std::string::npos) << stop;
    size_t sections = 0;
    for (size_t at = shown.find("[KEL-TOS]"); at != std::string::npos;
         at = shown.find("[KEL-TOS]", at + 1))
      ++sections;
    EXPECT_EQ(sections, 2u) << stop << ": each toss once";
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
    make_bbs(dir);
    for (int i = 0; i < tosses; ++i) {
      toss(dir, kSampleDay[i]);
      ASSERT_EQ(step(dir, {"after-toss", "log/TOSS.LOG"}).status, 0);
    }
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
         toss(dir, kSampleDay[2]);
         name_twice(dir / "log/TOSS.LOG", dir / (spool + "/toss-19920305-213000.000000000"));
       }},
      {"a reported log into the archive",
       [&](const TempDir& dir) {
         reported(dir, 2);
         const std::string day = dir / (spool + "/archive/" + entries(dir / (spool + "/archive"))[0]);
         const std::string last = entries(day).back();
         name_twice(day + "/" + last, dir / (spool + "/" + last));
         toss(dir, kSampleDay[2]);
       }},
  };
  for (const auto& [what, set_up] : halves) {
    auto finish_day = [&, what = what](const std::string& where, const TempDir& dir) {
      const std::string at = std::string(what) + ", " + where;
      auto again = step(dir, {"after-toss", "log/TOSS.LOG"});
      ASSERT_EQ(again.status, 0) << at << ":\n" << escaped(again.err);
      EXPECT_FALSE(exists(dir / "log/TOSS.LOG")) << at;
      EXPECT_FALSE(exists(dir / "log/TOSS.LOG.reported")) << at;
      for (const auto& e : entries(dir / spool)) EXPECT_NE(e.compare(0, 5, "toss-"), 0) << at;
      ASSERT_EQ(step(dir, {"daily-event"}).status, 0) << at;
      EXPECT_TRUE(day_end(dir) == whole) << at << "\n" << escaped(day_end(dir).toss_asc);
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
    make_bbs(dir);
    toss(dir, kSampleDay[0]);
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
  ASSERT_EQ(step(dir, {"after-toss", "log/TOSS.LOG"}).status, 0);
  EXPECT_TRUE(same_bytes(sample_log(kSampleDay[0]), archive(dir)));
}

// The daily event stopped at every call of its own and of kelsum, and run
// again, sums the day once; a toss between the two goes to the next day.
TEST(KeldayKill, TheDailyEventStoppedAtEveryCall) {
  const DayEnd whole = whole_day();
  auto set_up = [](const TempDir& dir) {
    make_bbs(dir);
    for (const char* t : kSampleDay) {
      toss(dir, t);
      ASSERT_EQ(step(dir, {"after-toss", "log/TOSS.LOG"}).status, 0);
    }
  };
  for (auto at : {kel_test::AtCall::kKill, kel_test::AtCall::kFail}) {
    kel_test::FaultTable table = routine_table({"daily-event"}, set_up);
    int tossed_between = 0;
    table.run(at, [&](const std::string& stop, int, const RunResult& r, const TempDir& dir) {
      const std::string where = stop + ": " + escaped(r.err);
      // A toss of the new day between the stopped event and the next goes
      // to the new day, wherever the event stopped.
      ++tossed_between;
      toss(dir, kSampleDay[0]);
      ASSERT_EQ(step(dir, {"after-toss", "log/TOSS.LOG"}, true).status, 0) << where;
      auto again = step(dir, {"daily-event"});
      ASSERT_EQ(again.status, 0) << where << "\nrun again:\n" << escaped(again.err);
      EXPECT_TRUE(day_end(dir) == whole) << where;
      const std::string kept = read_file(dir / "bbs/days/19920304.ASC");
      EXPECT_EQ(seen(kept), whole.toss_asc) << where << ": the day is kept";
      EXPECT_NE(seen(read_file(dir / "bbs/TOSS.ASC")).find("[KEL-TOS]"), std::string::npos)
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
    TempDir dir;
    make_bbs(dir);
    toss(dir, kSampleDay[0]);
    ASSERT_EQ(step(dir, {"after-toss", "log/TOSS.LOG"}).status, 0);
    // A reader that holds the ASCII bulletin as a keltos run would.
    const int held = open((dir / "bbs/TOSS.ASC").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    toss(dir, kSampleDay[1]);
    RunOptions options;
    options.env = {"PATH=" + tools_path(), zone_of({"after-toss"})};
    options.clock = "1992-03-04 21:05:03";  // as step's tosses
    options.capture_stderr = true;
    auto first = kel_test::start_tool(KELDAY_EXE, {"after-toss", "bbs", "config", "log/TOSS.LOG"},
                                      dir.path, options);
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
    toss(dir, kSampleDay[2]);
    auto second = kel_test::start_tool(KELDAY_EXE, {"after-toss", "bbs", "config", "log/TOSS.LOG"},
                                       dir.path, options);
    close(held);  // the reader goes; the keltos that waits writes its section
    // The stopped run's console ends when its keltos does.
    kel_test::finish_tool(first);
    const RunResult r = kel_test::finish_tool(second);
    EXPECT_EQ(r.status, 0) << "signal " << sig << ": " << escaped(r.err);
    ASSERT_EQ(step(dir, {"daily-event"}).status, 0);
    EXPECT_TRUE(day_end(dir) == whole) << "signal " << sig << "\n" << escaped(day_end(dir).toss_asc);
    EXPECT_TRUE(same_bytes(kAllTosses, archive(dir))) << "signal " << sig;
  }
}

}  // namespace

namespace {

// The options come before the two folders.
std::vector<std::string> with_folders(std::vector<std::string> args) {
  size_t at = 1;
  while (at < args.size() && args[at].compare(0, 2, "--") == 0) at += args[at] == "--keep" ? 2 : 1;
  args.insert(args.begin() + std::min(at, args.size()), {"bbs", "config"});
  return args;
}

RunResult step_at(const TempDir& dir, std::vector<std::string> args, const std::string& clock) {
  args = with_folders(args);
  RunOptions options;
  options.env = {"PATH=" + tools_path()};
  options.capture_stderr = true;
  options.clock = clock;
  return kel_test::run_tool(KELDAY_EXE, args, dir.path, options);
}

// The kept reports as a reader sees them, the daily bulletin, and what
// `status` lists.
struct Kept {
  std::vector<std::pair<std::string, std::string>> days;
  std::string daily_asc;
};
Kept kept(const TempDir& dir) {
  Kept k;
  for (const auto& e : entries(dir / "bbs/days")) k.days.push_back({e, seen(read_file(dir / ("bbs/days/" + e)))});
  k.daily_asc = read_file(dir / "bbs/DAILY.ASC");
  return k;
}

// Days of tosses and events that keep three reports; the event of the 5th
// is stopped at each call of its own and of kelsum, and run again; a toss
// comes with the clock set back a day, and the next event: every row ends
// as the run without a stop does, with the three newest reports kept.
TEST(KeldayKill, DaysOfEventsKeepingThreeWithOneStoppedAtEveryCall) {
  const std::vector<std::string> event = {"daily-event", "--keep", "3"};
  auto set_up = [&](const TempDir& dir) {
    make_bbs(dir);
    for (int day = 2; day <= 4; ++day) {
      if (day > 2) {
        ASSERT_EQ(step_at(dir, event, "1992-03-0" + std::to_string(day) + " 00:05:00").status, 0);
      }
      toss(dir, kSampleDay[day - 2]);
      ASSERT_EQ(step_at(dir, {"after-toss", "log/TOSS.LOG"},
                        "1992-03-0" + std::to_string(day) + " 09:05:03").status, 0);
    }
  };
  // The shim's clock stands on the 5th: the event sums the 4th.
  auto go_on = [&](const TempDir& dir, const std::string& where) {
    auto again = step_at(dir, event, "1992-03-05 09:30:00");
    ASSERT_EQ(again.status, 0) << where << "\nrun again:\n" << escaped(again.err);
    toss(dir, kSampleDay[0]);
    ASSERT_EQ(step_at(dir, {"after-toss", "log/TOSS.LOG"}, "1992-03-04 10:00:00").status, 0) << where;
    ASSERT_EQ(step_at(dir, event, "1992-03-06 00:05:00").status, 0) << where;
  };
  Kept clean;
  {
    TempDir dir;
    set_up(dir);
    ASSERT_EQ(step_at(dir, event, "1992-03-05 09:05:03").status, 0);
    go_on(dir, "no stop");
    clean = kept(dir);
    std::vector<std::string> names;
    for (const auto& d : clean.days) names.push_back(d.first);
    ASSERT_EQ(names, (std::vector<std::string>{"19920303.ANS", "19920303.ASC", "19920304.ANS",
                                               "19920304.ASC", "19920305.ANS", "19920305.ASC"}));
    ASSERT_NE(clean.days[5].second.find("[KEL-TOS]"), std::string::npos)
        << "the toss of a clock set back goes to the open day";
  }
  for (auto at : {kel_test::AtCall::kKill, kel_test::AtCall::kFail}) {
    kel_test::FaultTable table = routine_table({"daily-event"}, set_up);
    table.args = with_folders(event);
    table.run(at, [&](const std::string& stop, int, const RunResult& r,
                                             const TempDir& dir) {
      const std::string where = stop + ": " + escaped(r.err);
      go_on(dir, where);
      const Kept k = kept(dir);
      EXPECT_TRUE(k.days == clean.days) << where;
      EXPECT_TRUE(same_bytes(clean.daily_asc, k.daily_asc)) << where;
      auto status = step_at(dir, {"status"}, "1992-03-06 08:00:00");
      EXPECT_NE(status.out.find("kept reports: 19920303 19920304 19920305"), std::string::npos)
          << where << "\n" << escaped(status.out);
      for (const char* folder : {"bbs", "bbs/days"})
        for (const auto& e : entries(dir / folder))
          EXPECT_NE(e.compare(0, 4, ".kel"), 0) << where << ": " << folder << "/" << e;
      auto summed = step_at(dir, {"daily-event", "--again"}, "1992-03-06 08:00:00");
      EXPECT_EQ(summed.status, 0) << where << "\n" << escaped(summed.err);
      EXPECT_TRUE(same_bytes(clean.daily_asc, read_file(dir / "bbs/DAILY.ASC"))) << where;
    });
  }
}

}  // namespace

namespace {

// A board whose counts come from two *.MSG bases: FIDONEWS and SYSOP.
void make_bases_bbs(const TempDir& dir) {
  make_bbs(dir);
  for (const char* d : {"msg", "msg/FIDONEWS", "msg/SYSOP"})
    ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
  write_file(dir / "config/bases.cfg", "address 2:201/329\r\nFIDONEWS msg " + dir / "msg/FIDONEWS" +
                                           "\r\nSYSOP msg " + dir / "msg/SYSOP" + "\r\n");
}

// Stores message `number` of an area, from the board itself or from
// outside, as a file that has stood long enough to be whole.
void store(const TempDir& dir, const char* area, int number, bool own) {
  std::string m(190, '\0');
  m.replace(0, 4, "Poet");
  m.replace(72, 5, "Hello");
  m += "\x01MSGID: " + std::string(own ? "2:201/329" : "2:201/100") + " " +
       std::to_string(1000 + number) + "\rText\r\0";
  const std::string path = dir / ("msg/" + std::string(area) + "/" + std::to_string(number) + ".msg");
  write_file(path, m);
  const struct timespec old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
}

void bases_toss(const TempDir& dir, int toss) {
  for (int n = 1; n <= 3; ++n) store(dir, "FIDONEWS", toss * 10 + n, n == 2);
  store(dir, "SYSOP", toss * 10 + 4, false);
  toss == 1 ? void() : write_file(dir / "log/TOSS.LOG", sample_log(kSampleDay[0]));
}

}  // namespace

// A report of what the bases gained, stopped at every call by a fault or a
// kill: run again, the day shows each toss once, counted from the bases.
TEST(KeldayKill, ABasesReportStoppedAtEveryCall) {
  auto set_up = [](const TempDir& dir) {
    make_bases_bbs(dir);
    ASSERT_EQ(step(dir, {"after-toss", "log/TOSS.LOG"}).status, 0);  // marks the bases
    bases_toss(dir, 1);
    ASSERT_EQ(step(dir, {"after-toss", "log/TOSS.LOG"}).status, 0);
    bases_toss(dir, 2);
  };
  auto rest_of_day = [&](const TempDir& dir) {
    bases_toss(dir, 3);
    EXPECT_EQ(step(dir, {"after-toss", "log/TOSS.LOG"}).status, 0);
    EXPECT_EQ(step(dir, {"daily-event"}).status, 0);
    return day_end(dir);
  };
  DayEnd whole;
  {
    TempDir dir;
    set_up(dir);
    ASSERT_EQ(step(dir, {"after-toss", "log/TOSS.LOG"}).status, 0);
    whole = rest_of_day(dir);
    ASSERT_NE(whole.daily_asc.find("The BBS received 9 messages in 2 echo areas"), std::string::npos)
        << whole.daily_asc;
  }
  for (const auto at : {kel_test::AtCall::kKill, kel_test::AtCall::kFail}) {
    const kel_test::FaultTable table = routine_table({"after-toss", "log/TOSS.LOG"}, set_up);
    table.run(at, [&](const std::string& stop, int, const RunResult& stopped, const TempDir& dir) {
      auto again = step(dir, {"after-toss", "log/TOSS.LOG"});
      ASSERT_EQ(again.status, 0) << stop << "\nthe next run:\n" << escaped(again.err);
      const DayEnd end = rest_of_day(dir);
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
