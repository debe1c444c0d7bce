// A toss report run that does not complete must leave the sysop's bulletins
// exactly as they were: under injected file faults, signals, concurrent runs
// and files given twice. Runs that complete must keep each bulletin's
// identity.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bulletin_folder.h"
#include "tool_run.h"

using kel_test::BulletinFolder;
using kel_test::ends_with;
using kel_test::entries;
using kel_test::exists;
using kel_test::Files;
using kel_test::kKeltosRun;
using kel_test::kSauce;
using kel_test::read_file;
using kel_test::RunOptions;
using kel_test::RunResult;
using kel_test::run_tool;
using kel_test::same_bytes;
using kel_test::seen;
using kel_test::TempDir;
using kel_test::write_file;

namespace {

const std::string kLog =
    "09:05 Tossing SYSOP from 2:201/329\r\n"
    "09:05 Tossing TECH to TECHNICAL\r\n"
    "09:05 Tossing SYSOP again\r\n";
const std::string kAreas = "SYSOP\r\nTECH\r\nNOMAIL\r\n";

// A folder of a run on the old bulletins.
BulletinFolder folder(const Files& old, const std::string& log = kLog,
                      const std::string& areas = kAreas) {
  return {kKeltosRun, log, areas, old};
}

// What a fault-free run makes of the old bulletins.
Files complete_run(const Files& old, const std::string& log = kLog,
                   const std::string& areas = kAreas) {
  const BulletinFolder f = folder(old, log, areas);
  EXPECT_EQ(f.run().status, 0);
  return f.bulletins();
}

const std::vector<std::string> kRunFiles = {"areas.cfg", "out.ans", "out.asc", "toss.log"};

struct Start {
  const char* what;
  Files old;
};

const Start kStarts[] = {
    {"plain bulletins", {{"out.ans", "old ansi\r\n"}, {"out.asc", "old ascii\r\n"}}},
    {"bulletins ending in Ctrl-Z and SAUCE",
     {{"out.ans", "old ansi\r\n" + kSauce}, {"out.asc", "old ascii\r\n\x1A"}}},
    {"a tail larger than a block",
     {{"out.ans", "old\r\n\x1A" + std::string(70000, 's')}, {"out.asc", "old\r\n"}}},
    {"new bulletins", {}},
};

std::string shown(const Files& files) {
  std::string s;
  for (const auto& [name, bytes] : files)
    s += name + ":\n" + kel_test::escaped(bytes) + "\n";
  return s;
}

// What a reader saw of each bulletin before a run: the old one, or the
// title block alone of one that the run creates, which stays even when the
// run fails.
Files seen_before(const Files& old, const Files& complete) {
  Files before;
  for (const char* name : {"out.ans", "out.asc"}) {
    if (old.count(name)) {
      before[name] = seen(old.at(name));
      continue;
    }
    const std::string& full = complete.at(name);
    before[name] = full.substr(0, full.find(name == std::string("out.ans") ? "\r\n\x1b[0m---"
                                                                             : "\r\n---"));
  }
  return before;
}

// What a reader sees of the bulletins in dir; a missing one shows as what
// the next run gives it first, its title.
Files seen_now(const TempDir& dir, const Files& before) {
  Files now;
  for (const char* name : {"out.ans", "out.asc"})
    now[name] = exists(dir / name) ? seen(read_file(dir / name)) : before.at(name);
  return now;
}

// The runs of the fault tables: a small day, and one whose sections are
// larger than what a run holds in memory, so that their first bytes are
// read from scratch files at the end.
struct Day {
  const char* what;
  std::string log, areas;
};

std::vector<Day> days() {
  Day large{"large sections", "", ""};
  for (int i = 0; i < 2000; ++i) {
    large.areas += "AREA" + std::to_string(i) + "\r\n";
    large.log += "Tossing AREA" + std::to_string(i) + "\r\n";
  }
  return {{"a small day", kLog, kAreas}, large};
}

// Status 1 means that nothing changed for a reader who comes after the run:
// every bulletin shows what it showed before, whichever call failed, the
// last ones included. The next run then adds its section to that, so the
// toss, reported again, shows once, and leaves nothing of the failed run
// behind its Ctrl-Z either: a section taken back that stayed there would be
// carried along by every later run.
TEST(KeltosFaults, EveryFailedCallLeavesWhatAReaderSeesAsItWas) {
  for (const Day& day : days()) {
    for (const auto& start : kStarts) {
      const Files complete = complete_run(start.old, day.log, day.areas);
      const Files before = seen_before(start.old, complete);
      const kel_test::FaultTable table = kKeltosRun.fault_table(day.log, day.areas, start.old);
      const std::vector<std::string> trace = table.trace();
      int failed = 0;
      const int calls = table.run(kel_test::AtCall::kFail, [&](const std::string& at, int n,
                                                                const RunResult& r,
                                                                const TempDir& dir) {
        const std::string where = std::string(day.what) + ", " + start.what + ", " + at;
        if (r.status == 0) {
          EXPECT_EQ(kKeltosRun.bulletins(dir), complete)
              << where << "\n" << shown(kKeltosRun.bulletins(dir));
        } else {
          ++failed;
          EXPECT_EQ(r.status, 1) << where;
          EXPECT_TRUE(ends_with("Aborting.", r.out)) << where << ": one message, last\n"
                                                     << kel_test::escaped(r.out);
          EXPECT_EQ(seen_now(dir, before), before)
              << where << "\n" << shown(kKeltosRun.bulletins(dir));
          ASSERT_EQ(kKeltosRun.run_in(dir).status, 0) << where;
          Files whole;
          for (const auto& [name, bytes] : complete) whole[name] = seen(bytes);
          EXPECT_EQ(seen_now(dir, before), whole) << where << ": after the next run";
          EXPECT_EQ(kKeltosRun.bulletins(dir), complete)
              << where << ": after the next run\n" << shown(kKeltosRun.bulletins(dir));
        }
        // A new bulletin's scratch name that cannot be removed once the
        // bulletin has its name stays: the name is no longer the run's alone.
        const bool scratch_stays = trace[n - 1].compare(0, 12, "unlink .kel-") == 0;
        for (const auto& name : entries(dir.path)) {
          if (scratch_stays && name.compare(0, 5, ".kel-") == 0) continue;
          EXPECT_NE(std::count(kRunFiles.begin(), kRunFiles.end(), name), 0)
              << where << ": left behind: " << name;
        }
      });
      EXPECT_GT(failed, calls / 2) << start.what;
    }
  }
}

// Only a second fault, where taking a section back fails too, may leave a
// bulletin that shows it after status 1; the run then names that bulletin.
TEST(KeltosFaults, ABulletinThatCouldNotBeTakenBackIsNamed) {
  const Start& start = kStarts[1];
  const Files complete = complete_run(start.old);
  const Files before = seen_before(start.old, complete);
  const kel_test::FaultTable table = kKeltosRun.fault_table(kLog, kAreas, start.old);
  int named = 0;
  table.run(kel_test::AtCall::kFailFromThere, [&](const std::string& at, int,
                                                   const RunResult& r, const TempDir& dir) {
    EXPECT_EQ(r.status, 1) << at;
    const Files now = seen_now(dir, before);
    for (const char* name : {"out.ans", "out.asc"}) {
      if (now.at(name) == before.at(name)) continue;
      ++named;
      EXPECT_NE(r.out.find("\xFE Unable to take the new section back out of '" +
                           std::string(name) + "': it may show it, check it."),
                std::string::npos)
          << at << ": " << name << " shows the section\n" << kel_test::escaped(r.out);
    }
  });
  EXPECT_GT(named, 0) << "a fault after a bulletin was made whole";
}

// What a success depends on is on the disk before the run ends: a new
// bulletin's name in its folder, once its scratch name is gone, and each
// bulletin after the byte that made it whole.
TEST(KeltosSync, ANewNameAndEachBulletinLast) {
  const kel_test::FaultTable table = kKeltosRun.fault_table(kLog, kAreas);
  const std::vector<std::string> calls = table.trace();
  std::string shown;
  for (const auto& c : calls) shown += c + "\n";
  for (const char* name : {"out.ans", "out.asc"}) {
    auto linked = std::find(calls.begin(), calls.end(), "link " + std::string(name));
    ASSERT_LT(linked + 3, calls.end()) << shown;
    EXPECT_EQ(*(linked + 1), "unlink .kel-XXXXXX") << shown;
    EXPECT_EQ(*(linked + 2), "open-folder .") << shown;
    EXPECT_EQ(*(linked + 3), "fsync DIR") << shown;
  }
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
            (std::vector<std::string>{"pwrite64 DIR/out.ans", "pwrite64 DIR/out.asc",
                                      "fsync DIR/out.ans", "fsync DIR/out.asc"}))
      << shown;
}

// Memory that runs out, also after the sections have reached the bulletins:
// so many tags that they take several batches, each with its own automaton.
TEST(KeltosFaults, MemoryThatRunsOutLeavesTheBulletinsAsTheyWere) {
  std::string areas, log;
  for (int i = 0; i < 20000; ++i) {
    areas += "TAG" + std::to_string(i) + "X\r\n";
    log += "Tossing TAG" + std::to_string(i) + "X\r\n";
  }
  const Files old = kStarts[1].old;
  const Files complete = complete_run(old, log, areas);
  const kel_test::FaultTable table = kKeltosRun.fault_table(log, areas, old);
  const int allocs = table.run(kel_test::AtCall::kFailAllocation, [&](const std::string& at, int,
                                                                       const RunResult& r,
                                                                       const TempDir& dir) {
    if (r.status == 0) {
      EXPECT_EQ(kKeltosRun.bulletins(dir), complete) << at;
      return;
    }
    EXPECT_EQ(r.status, 1) << at;
    EXPECT_TRUE(ends_with("\xFE Not enough memory, Aborting.", r.out)) << at;
    EXPECT_EQ(kKeltosRun.bulletins(dir), old) << at;
  });
  EXPECT_GT(allocs, 4) << "several batches";
}

TEST(KeltosFaults, NewBulletinWithoutItsWholeTitleIsRemoved) {
  BulletinFolder f = folder({});
  f.options.file_size_limit = 100;  // less than a title block
  RunResult r = f.run();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(ends_with("\xFE Unable to write ANSI output file 'out.ans', Aborting.", r.out));
  EXPECT_EQ(entries(f.dir.path), (std::vector<std::string>{"areas.cfg", "toss.log"}));
  // The next run creates it with its title.
  f.options = {};
  ASSERT_EQ(f.run().status, 0);
  EXPECT_EQ(f.bulletins(), complete_run({}));
}

// A run long enough to be stopped at many points: many areas, each with mail,
// and a log that takes a while to read for each of them.
TEST(KeltosSignals, AStoppedRunLeavesNothingChanged) {
  std::string log, areas;
  for (int i = 0; i < 400; ++i) areas += "AREA" + std::to_string(i) + "\r\n";
  for (int i = 0; i < 20000; ++i)
    log += "Tossing AREA" + std::to_string(i % 400) + " from 2:201/329 somewhere\r\n";
  const Start& start = kStarts[1];
  const Files complete = complete_run(start.old, log, areas);
  // How long a whole run takes here, to spread the signals over it.
  const BulletinFolder timing = folder(start.old, log, areas);
  auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(timing.run().status, 0);
  const auto whole = std::chrono::steady_clock::now() - began;
  std::mt19937 random(8);
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  int stopped = 0;
  for (int trial = 0; trial < 30; ++trial) {
    const BulletinFolder f = folder(start.old, log, areas);
    auto run = kel_test::start_tool(f.exe, f.args, f.dir.path);
    std::uniform_int_distribution<long> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count());
    usleep(moment(random));
    const int sig = signals[trial % 3];
    kill(run.pid, sig);
    RunResult r = kel_test::finish_tool(run);
    const Files now = f.bulletins();
    if (r.status == 0) {
      EXPECT_EQ(now, complete) << "trial " << trial;
    } else {
      ++stopped;
      EXPECT_EQ(r.status, 128 + sig) << "trial " << trial << " ends by its signal";
      EXPECT_EQ(now, start.old) << "trial " << trial;
    }
    EXPECT_EQ(entries(f.dir.path), kRunFiles) << "trial " << trial;
  }
  EXPECT_GT(stopped, 0);
}

TEST(KeltosSignals, BrokenConsoleAndFileSizeLimitFailWithTheirMessage) {
  const Start& start = kStarts[1];
  {
    BulletinFolder f = folder(start.old);
    // The console's reader has gone before the run begins.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    f.options.stdout_path = "/dev/fd/" + std::to_string(fds[1]);
    RunResult r = f.run();
    close(fds[1]);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(f.bulletins(), start.old);
  }
  {
    BulletinFolder f = folder(start.old);
    f.options.file_size_limit = 140;  // the sections cannot grow the files
    RunResult r = f.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(ends_with("\xFE Unable to write ANSI output file 'out.ans', Aborting.", r.out));
    EXPECT_EQ(f.bulletins(), start.old);
    EXPECT_EQ(entries(f.dir.path), kRunFiles);
  }
}

// Twenty pairs of runs at once, each run with its own log and areas, on the
// same bulletins: every section arrives whole, one after the other.
TEST(KeltosConcurrency, TwentyPairsKeepAllFortySectionsWhole) {
  std::string areas_a, areas_b, log_a, log_b;
  for (int i = 0; i < 200; ++i) {
    areas_a += "ALPHA" + std::to_string(i) + "\r\n";
    areas_b += "BETA" + std::to_string(i) + "\r\n";
    log_a += "Tossing ALPHA" + std::to_string(i) + "\r\n";
    log_b += "Tossing BETA" + std::to_string(i) + "\r\n";
  }
  for (const Start* start : {&kStarts[0], &kStarts[1]}) {
    const Files section_a = complete_run({{"out.ans", ""}, {"out.asc", ""}}, log_a, areas_a);
    const Files section_b = complete_run({{"out.ans", ""}, {"out.asc", ""}}, log_b, areas_b);
    ASSERT_GT(section_a.at("out.asc").size(), 8192u);
    const BulletinFolder f = folder(start->old);
    const TempDir& dir = f.dir;
    write_file(dir / "a.log", log_a);
    write_file(dir / "a.cfg", areas_a);
    write_file(dir / "b.log", log_b);
    write_file(dir / "b.cfg", areas_b);
    std::vector<kel_test::StartedRun> runs;
    for (int i = 0; i < 20; ++i) {
      runs.push_back(kel_test::start_tool(f.exe, {"a.log", "out.ans", "out.asc", "a.cfg"}, dir.path));
      runs.push_back(kel_test::start_tool(f.exe, {"b.log", "out.ans", "out.asc", "b.cfg"}, dir.path));
    }
    for (auto& run : runs) EXPECT_EQ(kel_test::finish_tool(run).status, 0);
    for (const char* name : {"out.ans", "out.asc"}) {
      const std::string& old = start->old.at(name);
      const size_t head = old.find('\x1A') == std::string::npos ? old.size() : old.find('\x1A');
      std::string now = read_file(dir / name);
      ASSERT_GE(now.size(), old.size());
      EXPECT_EQ(now.substr(0, head), old.substr(0, head)) << name;
      EXPECT_EQ(now.substr(now.size() - (old.size() - head)), old.substr(head)) << name;
      std::string sections = now.substr(head, now.size() - old.size());
      int a = 0, b = 0;
      while (!sections.empty()) {
        const std::string& sa = section_a.at(name);
        const std::string& sb = section_b.at(name);
        if (sections.compare(0, sa.size(), sa) == 0) {
          ++a;
          sections.erase(0, sa.size());
        } else if (sections.compare(0, sb.size(), sb) == 0) {
          ++b;
          sections.erase(0, sb.size());
        } else {
          ADD_FAILURE() << start->what << ", " << name << ": a section is cut at\n"
                        << kel_test::escaped(sections.substr(0, 200));
          break;
        }
      }
      EXPECT_EQ(a, 20) << start->what << ", " << name;
      EXPECT_EQ(b, 20) << start->what << ", " << name;
    }
  }
}

TEST(KeltosLocks, ALockNotHadInTimeFailsWithTheOpenMessage) {
  struct Case {
    const char* locked;
    std::string message;
  } cases[] = {
      {"out.ans", "\xFE Unable to open ANSI output file 'out.ans', Aborting."},
      {"out.asc", "\xFE Unable to open ASCII output file 'out.asc'. Aborting."},
  };
  const Start& start = kStarts[1];
  for (const auto& c : cases) {
    BulletinFolder f = folder(start.old);
    int fd = open((f.dir / c.locked).c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    f.wait_for_locks_briefly();
    RunResult r = f.run();
    close(fd);
    EXPECT_EQ(r.status, 1) << c.locked;
    EXPECT_TRUE(ends_with(c.message, r.out));
    EXPECT_EQ(f.bulletins(), start.old);
  }
}

// A bulletin that is another file of the run, under any name, is refused at
// its own step, before anything is written to it.
TEST(KeltosSameFile, ABulletinThatIsAnotherFileOfTheRunIsRefused) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(const TempDir&)> make;
    std::string message;
  } cases[] = {
      {"the log as the ASCII bulletin", {"toss.log", "out.ans", "toss.log", "areas.cfg"}, nullptr,
       "\xFE Unable to open ASCII output file 'toss.log'. Aborting."},
      {"the area list as the ANSI bulletin", {"toss.log", "areas.cfg", "out.asc", "areas.cfg"},
       nullptr, "\xFE Unable to open ANSI output file 'areas.cfg', Aborting."},
      {"a symlink to the log", {"toss.log", "link", "out.asc", "areas.cfg"},
       [](const TempDir& d) { ASSERT_EQ(symlink("toss.log", (d / "link").c_str()), 0); },
       "\xFE Unable to open ANSI output file 'link', Aborting."},
      {"a hard link to the ANSI bulletin", {"toss.log", "out.ans", "link", "areas.cfg"},
       [](const TempDir& d) { ASSERT_EQ(link((d / "out.ans").c_str(), (d / "link").c_str()), 0); },
       "\xFE Unable to open ASCII output file 'link'. Aborting."},
  };
  for (const auto& c : cases) {
    BulletinFolder f = folder(kStarts[0].old);
    if (c.make) c.make(f.dir);
    f.args = c.args;
    RunResult r = f.run();
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_TRUE(ends_with(c.message, r.out)) << c.what;
    EXPECT_EQ(f.read("toss.log"), kLog) << c.what;
    EXPECT_EQ(f.read("areas.cfg"), kAreas) << c.what;
    EXPECT_EQ(f.bulletins(), kStarts[0].old) << c.what;
  }
}

// The section is written into the bulletin itself: its inode, links, owner,
// mode and extended attributes stay, and its folder need not be writable.
// Each check that needs something of the machine is a test of its own, which
// says so before it checks anything.

// The ASCII and ANSI bulletins of dir as stat sees them.
struct Stats {
  struct stat ans, asc;
};
Stats stats(const TempDir& dir) {
  Stats s;
  EXPECT_EQ(stat((dir / "out.ans").c_str(), &s.ans), 0);
  EXPECT_EQ(stat((dir / "out.asc").c_str(), &s.asc), 0);
  return s;
}

// Runs keltos on the bulletins of the second start, which prepare has given
// what the test checks; returns their stats from before the run.
Stats run_on_prepared(const TempDir& dir, const std::function<void()>& prepare) {
  const Start& start = kStarts[1];
  const Files complete = complete_run(start.old);
  kKeltosRun.set_up(dir, kLog, kAreas, start.old);
  prepare();
  const Stats before = stats(dir);
  EXPECT_EQ(kKeltosRun.run_in(dir).status, 0);
  EXPECT_EQ(kKeltosRun.bulletins(dir), complete);
  return before;
}

TEST(KeltosIdentity, ABulletinKeepsInodeLinksAndMode) {
  TempDir dir;
  const Stats before = run_on_prepared(dir, [&] {
    ASSERT_EQ(link((dir / "out.ans").c_str(), (dir / "also.ans").c_str()), 0);
    ASSERT_EQ(chmod((dir / "out.asc").c_str(), 0604), 0);
  });
  const Stats after = stats(dir);
  EXPECT_EQ(read_file(dir / "also.ans"), read_file(dir / "out.ans")) << "the hard link";
  EXPECT_EQ(after.ans.st_ino, before.ans.st_ino);
  EXPECT_EQ(after.asc.st_ino, before.asc.st_ino);
  EXPECT_EQ(after.ans.st_nlink, 2u);
  EXPECT_EQ(after.asc.st_mode, before.asc.st_mode);
}

TEST(KeltosIdentity, ABulletinKeepsOwnerAndSetuidBits) {
  // Only root can give a file to another user, and a write by anyone else
  // clears the setuid and setgid bits whatever the tool does.
  if (geteuid() != 0) GTEST_SKIP() << "the owner and setuid checks need root";
  TempDir dir;
  const Stats before = run_on_prepared(dir, [&] {
    ASSERT_EQ(chown((dir / "out.asc").c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod((dir / "out.asc").c_str(), 06640), 0);
  });
  const Stats after = stats(dir);
  EXPECT_EQ(after.asc.st_uid, 1234u);
  EXPECT_EQ(after.asc.st_gid, 5678u);
  EXPECT_EQ(after.asc.st_mode, before.asc.st_mode) << "setuid and setgid stay";
}

TEST(KeltosIdentity, ABulletinKeepsItsExtendedAttributes) {
  if (auto why = kel_test::why_no_user_attributes(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  run_on_prepared(dir, [&] {
    ASSERT_EQ(setxattr((dir / "out.ans").c_str(), "user.kel", "1", 1, 0), 0);
  });
  char value[4] = {};
  EXPECT_EQ(getxattr((dir / "out.ans").c_str(), "user.kel", value, sizeof value), 1);
  EXPECT_EQ(value[0], '1');
}

TEST(KeltosIdentity, WorksInAFolderItCannotWrite) {
  const Start& start = kStarts[1];
  const Files complete = complete_run(start.old);
  BulletinFolder f = folder(start.old);
  const std::string& dir = f.dir.path;
  TempDir bin;
  if (geteuid() == 0) {
    // root may write any folder, so the run is made by another user
    f.options.uid = 65534;
    f.exe = kel_test::tool_for_user(bin, KELTOS_EXE, f.options.uid);
    if (f.exe.empty())
      GTEST_SKIP() << "user " << f.options.uid << " cannot reach the temporary folder "
                   << bin.path << "; set TMPDIR to one that every user can enter";
    // Its files are its own, whatever the umask let others do with them.
    for (const std::string& name : f.args)
      ASSERT_EQ(chown((f.dir / name).c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  } else {
    ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  }
  RunResult r = f.run();
  chmod(dir.c_str(), 0700);
  EXPECT_EQ(r.status, 0) << kel_test::escaped(r.out);
  EXPECT_EQ(f.bulletins(), complete);
}

}  // namespace
