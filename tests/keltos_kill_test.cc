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
#include <map>
#include <string>
#include <vector>

#include "tool_run.h"

using kel_test::ends_with;
using kel_test::escaped;
using kel_test::exists;
using kel_test::read_file;
using kel_test::RunOptions;
using kel_test::RunResult;
using kel_test::run_tool;
using kel_test::TempDir;
using kel_test::write_file;

namespace {

const std::vector<std::string> kArgs = {"toss.log", "out.ans", "out.asc", "areas.cfg"};
const char* const kBulletins[] = {"out.ans", "out.asc"};
const std::string kSauce = "\x1ASAUCE00" + std::string(121, 'S');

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

void set_up(const TempDir& dir, const Day& day, const std::map<std::string, std::string>& old) {
  write_file(dir / "toss.log", day.log);
  write_file(dir / "areas.cfg", day.areas);
  for (const auto& [name, bytes] : old) write_file(dir / name, bytes);
}

#ifdef FAULT_SHIM
// What a reader of DOS text sees of a file: everything before the first
// Ctrl-Z.
std::string seen(const std::string& bytes) { return bytes.substr(0, bytes.find('\x1A')); }

TEST(KeltosKill, AReaderSeesTheOldBulletinOrTheNewOneAtEveryMoment) {
  const Day day;
  struct Start {
    const char* what;
    std::map<std::string, std::string> old;
  } starts[] = {
      {"plain bulletins", {{"out.ans", "old ansi\r\n"}, {"out.asc", "old ascii\r\n"}}},
      {"Ctrl-Z and SAUCE", {{"out.ans", "old ansi\r\n" + kSauce}, {"out.asc", "old\r\n\x1A"}}},
      {"a tail larger than a block",
       {{"out.ans", "old\r\n\x1A" + std::string(70000, 's') + kSauce.substr(1)},
        {"out.asc", "old\r\n"}}},
      {"new bulletins", {}},
  };
  for (const auto& start : starts) {
    TempDir count_dir;
    set_up(count_dir, day, start.old);
    const RunOptions counting = kel_test::under_shim();
    const int calls = kel_test::shim_count(KELTOS_EXE, kArgs, count_dir.path, "KEL_FAULT_CALLS");
    ASSERT_GT(calls, 20) << start.what;
    std::map<std::string, std::string> complete, title;
    for (const char* name : kBulletins) {
      complete[name] = read_file(count_dir / name);
      // What a new bulletin holds in front of its section.
      const size_t section = seen(complete[name]).find("\r\n\x1b[0m---") != std::string::npos
                                 ? seen(complete[name]).find("\r\n\x1b[0m---")
                                 : seen(complete[name]).find("\r\n---");
      title[name] = start.old.count(name) ? seen(start.old.at(name))
                                          : complete[name].substr(0, section);
    }
    for (int n = 1; n <= calls; ++n) {
      const std::string where = std::string(start.what) + ", killed at call " + std::to_string(n);
      TempDir dir;
      set_up(dir, day, start.old);
      RunOptions killed = counting;
      killed.env = {"KEL_KILL_AT=" + std::to_string(n)};
      ASSERT_EQ(run_tool(KELTOS_EXE, kArgs, dir.path, killed).status, 128 + SIGKILL) << where;
      std::map<std::string, std::string> now;
      for (const char* name : kBulletins) {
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
          EXPECT_TRUE(ends_with(kSauce.substr(1), bytes)) << where << ": " << name << "'s SAUCE";
        }
        now[name] = shown;
      }
      // The next run adds its section to what a reader saw.
      ASSERT_EQ(run_tool(KELTOS_EXE, kArgs, dir.path, kel_test::under_shim()).status, 0) << where;
      for (const char* name : kBulletins) {
        const std::string section = seen(complete[name]).substr(title[name].size());
        EXPECT_EQ(seen(read_file(dir / name)), now[name] + section)
            << where << ": " << name << " after the next run";
      }
    }
  }
}

// The scratch file of a large tail and section goes beside the bulletin, and
// when it cannot be made anywhere the message says so.
TEST(KeltosScratch, GoesBesideTheBulletinAndFailsWithItsOwnMessage) {
  const Day day;
  const std::map<std::string, std::string> old = {
      {"out.ans", "old\r\n\x1A" + std::string(70000, 's')}, {"out.asc", "old\r\n"}};
  const RunOptions plain = kel_test::under_shim();  // for its clock
  TempDir reference;
  set_up(reference, day, old);
  ASSERT_EQ(run_tool(KELTOS_EXE, kArgs, reference.path, plain).status, 0);
  struct Case {
    const char* what;
    bool bulletin_folder_full, system_folder_full;
  } cases[] = {
      {"the system's temporary folder is full", false, true},
      {"the bulletin's folder is full", true, false},
      {"both are full", true, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    set_up(dir, day, old);
    std::string full = c.bulletin_folder_full ? dir.path : "";
    if (c.system_folder_full) full += std::string(full.empty() ? "" : ":") + P_tmpdir;
    RunOptions options = plain;
    options.env = {"KEL_FAULT_FOLDER=" + full};
    RunResult r = run_tool(KELTOS_EXE, kArgs, dir.path, options);
    if (c.bulletin_folder_full && c.system_folder_full) {
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_TRUE(ends_with("\xFE Unable to use a temporary file for 'out.ans', Aborting.", r.out))
          << c.what;
      for (const auto& [name, bytes] : old) EXPECT_EQ(read_file(dir / name), bytes) << c.what;
    } else {
      EXPECT_EQ(r.status, 0) << c.what << "\n" << escaped(r.out);
      for (const char* name : kBulletins)
        EXPECT_EQ(read_file(dir / name), read_file(reference / name)) << c.what << ": " << name;
    }
  }
}
#endif

// A run that waits for a file that sends nothing, or takes nothing, ends
// by the signal that stops it.
TEST(KeltosSignals, ARunThatWaitsForAPipeEndsByItsSignal) {
  struct Case {
    const char* what;
    const char* fifo;
    std::vector<std::string> args;
  } cases[] = {
      {"a log that sends nothing", "toss.log", kArgs},
      {"a bulletin that takes nothing", "out.asc", kArgs},
  };
  for (const auto& c : cases) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      TempDir dir;
      const Day day(4000);  // a section larger than a pipe holds
      set_up(dir, day, {{"out.ans", "old\r\n"}});
      unlink((dir / c.fifo).c_str());
      ASSERT_EQ(mkfifo((dir / c.fifo).c_str(), 0600), 0);
      // A writer that sends nothing, or a reader that takes nothing, holds
      // the other end.
      int other = open((dir / c.fifo).c_str(), O_RDWR);
      ASSERT_GE(other, 0);
      auto run = kel_test::start_tool(KELTOS_EXE, c.args, dir.path);
      // Wait until the run blocks on the pipe.
      const std::string wchan = "/proc/" + std::to_string(run.pid) + "/wchan";
      for (int i = 0; i < 1000 && read_file(wchan).find("pipe") == std::string::npos; ++i)
        usleep(10000);
      EXPECT_NE(read_file(wchan).find("pipe"), std::string::npos) << c.what << ": it never waits";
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
      EXPECT_TRUE(read_file(dir / "out.ans") == "old\r\n") << c.what << ": the bulletin changed";
    }
  }
}

// A pipe as a bulletin gets its section when a reader comes: the run waits
// for one instead of writing into a pipe that nobody reads.
TEST(KeltosPipes, ABulletinThatIsAPipeWaitsForItsReader) {
  TempDir dir, plain;
  const Day day(20);
  set_up(plain, day, {});
  ASSERT_EQ(run_tool(KELTOS_EXE, kArgs, plain.path).status, 0);
  set_up(dir, day, {{"out.asc", ""}});
  unlink((dir / "out.asc").c_str());
  ASSERT_EQ(mkfifo((dir / "out.asc").c_str(), 0600), 0);
  auto run = kel_test::start_tool(KELTOS_EXE, kArgs, dir.path);
  const std::string wchan = "/proc/" + std::to_string(run.pid) + "/wchan";
  for (int i = 0; i < 1000 && read_file(wchan).find("partner") == std::string::npos; ++i)
    usleep(10000);
  EXPECT_NE(read_file(wchan).find("partner"), std::string::npos) << "the run does not wait";
  int fd = open((dir / "out.asc").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  fcntl(fd, F_SETFL, 0);
  std::string got;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) got.append(chunk, n);
  close(fd);
  EXPECT_EQ(kel_test::finish_tool(run).status, 0);
  // What a new file would hold behind its title.
  const std::string whole = read_file(plain / "out.asc");
  EXPECT_TRUE(kel_test::same_bytes(whole.substr(whole.find("\r\n\r\n---") + 2), got));
}

}  // namespace
