// A day of tosses: three keltos runs fill one report, which kelsum sums.
#include <gtest/gtest.h>

#include <string>

#include "tool_run.h"

using kel_test::read_file;
using kel_test::run_tool;
using kel_test::same_bytes;
using kel_test::TempDir;
using kel_test::write_file;

TEST(Day, ThreeTossesMakeOneSummary) {
  TempDir dir;
  write_file(dir / "areas.cfg", "FIDONEWS\r\nSYSOP\r\nNET\r\nTECH\r\nQUIET\r\n");
  // NETMAIL counts for NET, as a tag is found inside a longer word too. Over the four runs this
  // gives FIDONEWS 2 + 1, SYSOP 1 + 2, NET 1 and TECH 1, which makes 8 messages in 4 areas. QUIET
  // is never tossed and gets no line in the summary.
  const char* logs[] = {
      "Toss FIDONEWS 1\r\nToss FIDONEWS 2\r\nToss SYSOP\r\n",
      "Toss NETMAIL\r\nToss TECH\r\nToss SYSOP\r\nToss SYSOP\r\n",
      "Nothing for us\r\n",
      "Toss FIDONEWS 3\r\n",
  };
  for (const char* log : logs) {
    // The log is replaced before each run while toss.asc stays in the folder, so the report
    // gathers the counts of all the runs.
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
  // On a shorter summary the subtraction below would wrap and substr would throw. Only the tail is
  // compared, which leaves open what stands before the area lines.
  ASSERT_GT(summary.size(), lines.size() + totals.size());
  EXPECT_TRUE(same_bytes(lines + totals, summary.substr(summary.size() - lines.size() -
                                                        totals.size())));
  EXPECT_NE(r.out.find(lines), std::string::npos) << kel_test::escaped(r.out);
}
