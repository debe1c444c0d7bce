// What a toss report run leaves when it is stopped where nothing can undo
// its work, by a kill -9 or a power loss, and what it does when a signal
// comes while it waits for a file, or its scratch files cannot be made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bulletin_folder.h"
#include "tool_run.h"

using kel_test::BulletinFolder;
using kel_test::ends_with;
using kel_test::escaped;
using kel_test::exists;
using kel_test::Files;
using kel_test::kKeltosRun;
using kel_test::kSauce;
using kel_test::read_file;
using kel_test::RunOptions;
using kel_test::RunResult;
using kel_test::seen;
using kel_test::TempDir;
using kel_test::write_file;

namespace {

// A log with mail for many areas, so that each section is larger than what
// the run holds in memory and the commit takes many writes.
struct Day {
  std::string log, areas;
  explicit Day(int area_count = 1500) {
    for (int i = 0; i < area_count; ++i) {
      areas += "AREA" + std::to_string(i) + "\r\n";
      log += "Tossing AREA" + std::to_string(i) + " from 2:201/329\r\n";
    }
  }
};

// A folder of a run of the day on the old bulletins, under the shim, for
// its clock.
BulletinFolder folder(const Day& day, const Files& old) {
  BulletinFolder f(kKeltosRun, day.log, day.areas, old);
  f.options = kel_test::under_shim();
  return f;
}

struct Start {
  std::string what;
  Files old;
};

// Bulletins that end with a SAUCE record, which viewers read from the end.
std::vector<Start> starts(const Day& day) {
  std::vector<Start> all = {
      {"plain bulletins", {{"out.ans", "old ansi\r\n"}, {"out.asc", "old ascii\r\n"}}},
      {"Ctrl-Z and SAUCE", {{"out.ans", "old ansi\r\n" + kSauce}, {"out.asc", "old\r\n\x1A"}}},
      {"a tail larger than a block",
       {{"out.ans", "old\r\n\x1A" + std::string(70000, 's') + kSauce.substr(1)},
        {"out.asc", "old\r\n"}}},
      {"new bulletins", {}},
  };
  // A record that straddles a page boundary at its new place: the ANSI
  // bulletin's new end lies 64 bytes past one.
  const BulletinFolder probe = folder(day, {{"out.ans", kSauce}});
  EXPECT_EQ(probe.run().status, 0);
  const size_t section = probe.ans().size() - kSauce.size();
  const size_t pad = (64 + 4096 * 1000 - section - kSauce.size()) % 4096;
  all.push_back({"a record that straddles a page boundary at its new place",
                 {{"out.ans", std::string(pad, 'o') + kSauce}, {"out.asc", "old\r\n" + kSauce}}});
  return all;
}

// Kills a run at every call, or cuts a write there and kills it: a reader
// sees each bulletin as it was or whole with its section, a file that ended
// with a SAUCE record still does or gets it back from the next run, and the
// next run adds its section to what a reader saw.
void check_every_stop(kel_test::AtCall at) {
  const Day day;
  for (const Start& start : starts(day)) {
    const kel_test::FaultTable table = kKeltosRun.fault_table(day.log, day.areas, start.old);
    const BulletinFolder reference = folder(day, start.old);
    ASSERT_EQ(reference.run().status, 0);
    Files complete, title;
    for (const std::string& name : kKeltosRun.bulletin_names()) {
      complete[name] = reference.read(name);
      // What a new bulletin holds in front of its section.
      const std::string shown = seen(complete[name]);
      const size_t section = shown.find("\r\n\x1b[0m---") != std::string::npos
                                 ? shown.find("\r\n\x1b[0m---")
                                 : shown.find("\r\n---");
      title[name] = start.old.count(name) ? seen(start.old.at(name)) : shown.substr(0, section);
    }
    int unsauced = 0;
    const int calls = table.run(at, [&](const std::string& stop, int, const RunResult& r,
                                        const TempDir& dir) {
      const std::string where = start.what + ", " + stop;
      ASSERT_EQ(r.status, 128 + SIGKILL) << where;
      Files now;
      std::vector<std::string> sauced;
      for (const std::string& name : kKeltosRun.bulletin_names()) {
        if (!exists(dir / name)) {
          EXPECT_EQ(start.old.count(name), 0u) << where << ": " << name << " is gone";
          now[name] = title[name];  // what the next run begins it with
          continue;
        }
        const std::string bytes = read_file(dir / name);
        const std::string shown = seen(bytes);
        EXPECT_TRUE(shown == title[name] || shown == seen(complete[name]))
            << where << ": " << name << " shows\n" << escaped(shown.substr(0, 300));
        auto old = start.old.find(name);
        if (old != start.old.end() && ends_with(kSauce.substr(1), old->second)) {
          sauced.push_back(name);
          if (!ends_with(kSauce.substr(1), bytes)) ++unsauced;
        }
        now[name] = shown;
      }
      // The next run adds its section to what a reader saw, and ends a
      // bulletin with its record again.
      ASSERT_EQ(kKeltosRun.run_in(dir, kel_test::under_shim()).status, 0) << where;
      for (const std::string& name : kKeltosRun.bulletin_names()) {
        const std::string bytes = read_file(dir / name);
        const std::string section = seen(complete[name]).substr(title[name].size());
        EXPECT_EQ(seen(bytes), now[name] + section) << where << ": " << name << " after the next run";
      }
      for (const std::string& name : sauced)
        EXPECT_TRUE(ends_with(kSauce.substr(1), read_file(dir / name)))
            << where << ": " << name << " without its SAUCE record after the next run";
    });
    EXPECT_GT(calls, 20) << start.what;
    // Only the straddling record is ever missing from the end, and only in
    // the instant between two writes.
    if (start.what.find("straddles") == std::string::npos)
      EXPECT_EQ(unsauced, 0) << start.what;
    else
      EXPECT_LE(unsauced, 1) << start.what;
  }
}

TEST(KeltosKill, AReaderSeesTheOldBulletinOrTheNewOneAtEveryCall) {
  check_every_stop(kel_test::AtCall::kKill);
}

// A kill in the middle of a write stops it at a page boundary; a kill at a
// call boundary never cuts a write.
TEST(KeltosKill, AWriteCutAtAPageBoundaryLeavesWhatAReaderSeesWhole) {
  check_every_stop(kel_test::AtCall::kCut);
}

// The scratch file of a large tail and section goes beside the bulletin, and
// when it cannot be made anywhere the message says so.
TEST(KeltosScratch, GoesBesideTheBulletinAndFailsWithItsOwnMessage) {
  const Day day;
  const Files old = {{"out.ans", "old\r\n\x1A" + std::string(70000, 's')}, {"out.asc", "old\r\n"}};
  const BulletinFolder reference = folder(day, old);
  ASSERT_EQ(reference.run().status, 0);
  struct Case {
    const char* what;
    bool bulletin_folder_full, system_folder_full;
  } cases[] = {
      {"the system's temporary folder is full", false, true},
      {"the bulletin's folder is full", true, false},
      {"both are full", true, true},
  };
  for (const auto& c : cases) {
    BulletinFolder f = folder(day, old);
    // The shim knows a folder by its real name, links resolved.
    std::string full = c.bulletin_folder_full ? std::filesystem::canonical(f.dir.path).string() : "";
    if (c.system_folder_full)
      full += std::string(full.empty() ? "" : ":") + std::filesystem::canonical(P_tmpdir).string();
    f.options.env = {"KEL_FAULT_FOLDER=" + full};
    RunResult r = f.run();
    if (c.bulletin_folder_full && c.system_folder_full) {
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_TRUE(ends_with("\xFE Unable to use a temporary file for 'out.ans', Aborting.", r.out))
          << c.what;
      EXPECT_EQ(f.bulletins(), old) << c.what;
    } else {
      EXPECT_EQ(r.status, 0) << c.what << "\n" << escaped(r.out);
      EXPECT_EQ(f.bulletins(), reference.bulletins()) << c.what;
    }
  }
}

// A run that waits for a file that sends nothing, or takes nothing, ends
// by the signal that stops it.
TEST(KeltosSignals, ARunThatWaitsForAPipeEndsByItsSignal) {
  struct Case {
    const char* what;
    const char* fifo;
  } cases[] = {
      {"a log that sends nothing", "toss.log"},
      {"a bulletin that takes nothing", "out.asc"},
  };
  for (const auto& c : cases) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      const Day day(4000);  // a section larger than a pipe holds
      BulletinFolder f = folder(day, {{"out.ans", "old\r\n"}});
      const TempDir& dir = f.dir;
      TempDir aside;
      unlink((dir / c.fifo).c_str());
      ASSERT_EQ(mkfifo((dir / c.fifo).c_str(), 0600), 0);
      // A writer that sends nothing, or a reader that takes nothing, holds
      // the other end.
      int other = open((dir / c.fifo).c_str(), O_RDWR);
      ASSERT_GE(other, 0);
      // The console goes to a file, so that only the pipe makes the run
      // wait; the shim's trace shows the call on it begun.
      f.options.stdout_path = aside / "console";
      write_file(f.options.stdout_path, "");
      f.options.env = {"KEL_TRACE=" + aside / "trace"};
      auto run = kel_test::start_tool(f.exe, f.args, dir.path, f.options);
      const std::string call = std::string(c.fifo == std::string("toss.log") ? "read " : "write ");
      auto waits = [&] {
        std::istringstream trace(read_file(aside / "trace"));
        for (std::string line; std::getline(trace, line);)
          if (line.compare(0, call.size(), call) == 0 &&
              line.size() >= std::strlen(c.fifo) &&
              line.compare(line.size() - std::strlen(c.fifo), std::string::npos, c.fifo) == 0)
            return true;
        return false;
      };
      for (int i = 0; i < 2000 && !waits(); ++i) usleep(5000);
      ASSERT_TRUE(waits()) << c.what << ": it never made the call";
      // A run that ignores the signal is ended after a while, and fails.
      int status = 0;
      int tries = 0;
      for (; tries < 60 && waitpid(run.pid, &status, WNOHANG) == 0; ++tries) {
        kill(run.pid, sig);
        usleep(100000);
      }
      if (tries == 60) {
        kill(run.pid, SIGKILL);
        waitpid(run.pid, &status, 0);
      }
      close(run.out_fd);
      close(other);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
          << c.what << ", signal " << sig << ": it ended with status " << status;
      // The ANSI bulletin, whole before the pipe was sent its section, is
      // taken back.
      EXPECT_EQ(seen(f.ans()), "old\r\n") << c.what << ": the bulletin changed";
    }
  }
}

// A pipe as a bulletin gets its section when a reader comes: the run waits
// for one instead of writing into a pipe that nobody reads.
TEST(KeltosPipes, ABulletinThatIsAPipeWaitsForItsReader) {
  const Day day(20);
  BulletinFolder plain(kKeltosRun, day.log, day.areas);
  ASSERT_EQ(plain.run().status, 0);
  BulletinFolder f = folder(day, {});
  const TempDir& dir = f.dir;
  ASSERT_EQ(mkfifo((dir / "out.asc").c_str(), 0600), 0);
  TempDir aside;
  f.options.env = {"KEL_TRACE=" + aside / "trace"};
  auto run = kel_test::start_tool(f.exe, f.args, dir.path, f.options);
  // The bulletin is opened for reading and writing, found a pipe, and
  // opened again for writing alone, which waits for a reader.
  auto opens = [&] {
    const std::string trace = read_file(aside / "trace");
    size_t n = 0;
    for (size_t at = trace.find("open out.asc\n"); at != std::string::npos;
         at = trace.find("open out.asc\n", at + 1))
      ++n;
    return n;
  };
  for (int i = 0; i < 2000 && opens() < 2; ++i) usleep(5000);
  ASSERT_EQ(opens(), 2u) << "the run never opens the pipe for writing alone";
  usleep(200000);
  int status = 0;
  EXPECT_EQ(waitpid(run.pid, &status, WNOHANG), 0) << "the run does not wait for a reader";
  int fd = open((dir / "out.asc").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  fcntl(fd, F_SETFL, 0);
  std::string got;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) got.append(chunk, n);
  close(fd);
  EXPECT_EQ(kel_test::finish_tool(run).status, 0);
  // What a new file would hold behind its title.
  const std::string whole = plain.asc();
  EXPECT_TRUE(kel_test::same_bytes(whole.substr(whole.find("\r\n\r\n---") + 2), got));
}

}  // namespace
