// The daily summary tool must never destroy its input, and waits for a toss
// report run that holds the report or a bulletin.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tool_run.h"

using kel_test::ends_with;
using kel_test::exists;
using kel_test::read_file;
using kel_test::RunResult;
using kel_test::run_tool;
using kel_test::TempDir;
using kel_test::write_file;

namespace {

const std::string kReport =
    "\r\n------------- [KEL-TOS] Thu Mar 05 09:05:03 1992\r\n\r\n"
    "\xFE SYSOP           (12 message(s) tossed)\r\n";
const std::string kNames = "SYSOP\r\n";

void set_up(const TempDir& dir) {
  write_file(dir / "toss.asc", kReport);
  write_file(dir / "names.cfg", kNames);
}

TEST(KelsumSameFile, ABulletinThatIsAnotherFileOfTheRunIsRefused) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void(const TempDir&)> make;
    std::string message;
    bool ansi_titled;  // the ANSI bulletin was rewritten at its own step
  } cases[] = {
      {"the report as the ASCII bulletin", {"toss.asc", "day.ans", "toss.asc", "names.cfg"},
       nullptr, "\xFE Unable to open ASCII output file 'toss.asc'. Aborting.", true},
      {"a symlink to the report as the ANSI bulletin",
       {"toss.asc", "link", "day.asc", "names.cfg"},
       [](const TempDir& d) { ASSERT_EQ(symlink("toss.asc", (d / "link").c_str()), 0); },
       "\xFE Unable to open ANSI output file 'link', Aborting.", false},
      {"a hard link to the area list", {"toss.asc", "link", "day.asc", "names.cfg"},
       [](const TempDir& d) { ASSERT_EQ(link((d / "names.cfg").c_str(), (d / "link").c_str()), 0); },
       "\xFE Unable to open ANSI output file 'link', Aborting.", false},
      {"the ANSI bulletin twice", {"toss.asc", "day.ans", "day.ans", "names.cfg"}, nullptr,
       "\xFE Unable to open ASCII output file 'day.ans'. Aborting.", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    set_up(dir);
    if (c.make) c.make(dir);
    RunResult r = run_tool(KELSUM_EXE, c.args, dir.path, kel_test::own_clock());
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_TRUE(ends_with(c.message, r.out)) << c.what;
    EXPECT_EQ(read_file(dir / "toss.asc"), kReport) << c.what;
    EXPECT_EQ(read_file(dir / "names.cfg"), kNames) << c.what;
    if (c.ansi_titled) {
      std::string ansi = read_file(dir / "day.ans");
      EXPECT_EQ(ansi.substr(0, 4), "\x1b[2J") << c.what;
      EXPECT_EQ(ansi.find("SYSOP"), std::string::npos) << c.what << ": only the title";
    }
  }
}

TEST(KelsumLocks, WaitsForTheReportAndItsBulletins) {
  struct Case {
    const char* locked;
    int how;
    std::string message;
  } cases[] = {
      // a toss report run adding its section
      {"toss.asc", LOCK_EX, "\xFE Unable to open log file 'toss.asc', Aborting."},
      {"day.ans", LOCK_SH, "\xFE Unable to open ANSI output file 'day.ans', Aborting."},
      {"day.asc", LOCK_SH, "\xFE Unable to open ASCII output file 'day.asc'. Aborting."},
  };
  for (const auto& c : cases) {
    TempDir dir;
    set_up(dir);
    write_file(dir / "day.ans", "yesterday");
    write_file(dir / "day.asc", "yesterday");
    int fd = open((dir / c.locked).c_str(), O_RDONLY);
    ASSERT_EQ(flock(fd, c.how), 0);
    RunResult r = run_tool(QUICK_LOCK_EXE, {"kelsum", "toss.asc", "day.ans", "day.asc", "names.cfg"},
                           dir.path, kel_test::own_clock());
    close(fd);
    EXPECT_EQ(r.status, 1) << c.locked;
    EXPECT_TRUE(ends_with(c.message, r.out)) << c.locked;
    EXPECT_EQ(read_file(dir / c.locked), c.locked == std::string("toss.asc") ? kReport : "yesterday");
  }
  // Readers share the report.
  TempDir dir;
  set_up(dir);
  int fd = open((dir / "toss.asc").c_str(), O_RDONLY);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);
  EXPECT_EQ(run_tool(QUICK_LOCK_EXE, {"kelsum", "toss.asc", "day.ans", "day.asc", "names.cfg"},
                     dir.path, kel_test::own_clock()).status, 0);
  close(fd);
  EXPECT_TRUE(exists(dir / "day.asc"));
}

}  // namespace
