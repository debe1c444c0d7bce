// A day of tosses: three keltos runs fill one report, which kelsum sums.
#include <gtest/gtest.h>

#include <string>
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
                    dir.path, false);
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
  kel_test::RunOptions options;
  Routine() {
    options.env = {std::string("KELTOS=") + KELTOS_EXE, std::string("KELSUM=") + KELSUM_EXE};
  }
  kel_test::RunResult step(std::vector<std::string> args) {
    args.insert(args.begin(), SOURCE_DIR "/examples/nightly.sh");
    args.insert(args.begin() + 2, {dir.path, SOURCE_DIR "/examples"});
    return run_tool("/bin/bash", args, dir.path, options);
  }
  std::string totals() {
    std::string summary = read_file(dir / "DAILY.ASC");
    size_t at = summary.find("The BBS received");
    return at == std::string::npos ? "" : summary.substr(at, summary.find('\r', at) - at);
  }
};

TEST(Routine, AnAppendingTosserLogIsCountedOncePerToss) {
  Routine day;
  std::string all;
  for (const char* toss : {"toss-0905.log", "toss-1330.log", "toss-2115.log"}) {
    const std::string log = read_file(SOURCE_DIR "/examples/logs/" + std::string(toss));
    all += log;
    // the tosser appends
    write_file(day.dir / "TOSS.LOG", read_file(day.dir / "TOSS.LOG") + log);
    ASSERT_EQ(day.step({"after-toss", day.dir / "TOSS.LOG"}).status, 0) << toss;
    EXPECT_FALSE(kel_test::exists(day.dir / "TOSS.LOG")) << "moved aside for the next toss";
  }
  EXPECT_TRUE(same_bytes(all, read_file(day.dir / "TOSS.LOG.archive")));
  ASSERT_EQ(day.step({"daily-event"}).status, 0);
  EXPECT_EQ(day.totals(), "The BBS received 37 messages in 8 echo areas yesterday");
  EXPECT_EQ(kel_test::entries(day.dir.path),
            (std::vector<std::string>{"DAILY.ANS", "DAILY.ASC", "TOSS.ANS.old",
                                      "TOSS.ASC.old", "TOSS.LOG.archive"}));
}

TEST(Routine, ADayWithoutMailShowsNoMail) {
  Routine day;
  write_file(day.dir / "TOSS.LOG", read_file(SOURCE_DIR "/examples/logs/toss-0905.log"));
  ASSERT_EQ(day.step({"after-toss", day.dir / "TOSS.LOG"}).status, 0);
  ASSERT_EQ(day.step({"daily-event"}).status, 0);
  EXPECT_EQ(day.totals(), "The BBS received 15 messages in 7 echo areas yesterday");
  // The next day no toss came: the hook finds no log, and the summary says so.
  ASSERT_EQ(day.step({"after-toss", day.dir / "TOSS.LOG"}).status, 0);
  ASSERT_EQ(day.step({"daily-event"}).status, 0);
  EXPECT_EQ(day.totals(), "The BBS received 0 messages in 0 echo areas yesterday");
}
