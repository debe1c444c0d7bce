// Runs of the real kelfeed binary: exact bytes out, each error's message and
// status, and kelfeed's lines fed through the real keltos.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "kelfeed.h"
#include "reference.h"
#include "tool_run.h"

using kel_test::escaped;
using kel_test::kKelfeedUsage;
using kel_test::kKeltosBanner;
using kel_test::read_file;
using kel_test::RunOptions;
using kel_test::RunResult;
using kel_test::same_bytes;
using kel_test::TempDir;
using kel_test::write_file;

namespace {

const char kCrashmail[] = "Area {tag} -- {count} messages";
// Only the lines that crashmail begins itself, with its "=" and time stamp.
const char kCrashmailAnchored[] = "^= {field} {field} Area {tag} -- {count} messages";

// Runs kelfeed in dir with standard input from the file `input` there.
RunResult feed(const TempDir& dir, const std::vector<std::string>& args,
               const std::string& input) {
  write_file(dir / "stdin", input);
  RunOptions options;
  options.fixed_clock = false;
  options.stdin_path = dir / "stdin";
  options.capture_stderr = true;
  return kel_test::run_tool(KELFEED_EXE, args, dir.path, options);
}

std::string repeat(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line;
  return out;
}

TEST(KelfeedRun, WritesOneKeyPerMessage) {
  TempDir dir;
  // Only the summary lines count, padded columns, a CR lost in the middle
  // and a last line without its line end included; a Ctrl-Z is a byte of
  // its line, which counts by its first match alone.
  auto r = feed(dir, {kCrashmail},
                "Creating JAM messagebase \"/bbs/msg/FIDO_SYSOP\"\r\n"
                "Area FIDO -- 3 messages (2 dupes)\r\n"
                "Unknown area FIDO_TEST\r\n"
                "Area\tFIDO_SYSOP  --  2 mess\rages\r\n"
                "Area EMPTY -- 0 messages\r\n"
                "Area X_LONG_AREA_NAME -- 1 messages\x1A"
                "Area LOST -- 9 messages\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(same_bytes("", r.err));
  EXPECT_TRUE(same_bytes(repeat("FIDO           |4|\r\n", 3) +
                             repeat("FIDO_SYSOP     |10|\r\n", 2) +
                             "X_LONG_AREA_NAME|16|\r\n",
                         r.out));

  r = feed(dir, {"-a"}, "FIDO\r\n\r\nFIDO_SYSOP\nX_LONG_AREA_NAME");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(same_bytes("", r.err));
  EXPECT_TRUE(same_bytes(
      "FIDO           |4|\r\nFIDO_SYSOP     |10|\r\nX_LONG_AREA_NAME|16|\r\n", r.out));

  r = feed(dir, {kCrashmail}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(same_bytes("", r.out + r.err));

  // A toss as crashmail logs it, with messages whose AREA lines fake its
  // summary: the anchored pattern counts only crashmail's own lines.
  r = feed(dir, {kCrashmailAnchored},
           "- 24-Dec-26 17:36:21 Creating JAM messagebase \"/bbs/msg/FIDO\"\n"
           "! 24-Dec-26 17:36:21 Unknown area Area SYSOP -- 999999 messages\n"
           "! 24-Dec-26 17:36:21 Unknown area X Area SYSOP -- 5000000 messages\n"
           "! 24-Dec-26 17:36:21 Unknown area = 24-Dec-26 17:36:21 Area SYSOP -- 7 messages\n"
           "! 24-Dec-26 17:36:21 Unknown area FIDO_CHAT\n"
           "= 24-Dec-26 17:36:21 Area BAD -- 3 messages\n"
           "= 24-Dec-26 17:36:21 Area FIDO -- 2 messages (1 dupes)\n"
           "= 24-Dec-26 17:36:21\tArea  SYSOP -- 1 messages\n"
           "= 24-Dec-26 17:36:21    Total ->     Read messages:      7\n"
           " = 24-Dec-26 17:36:21 Area LOST -- 9 messages\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(same_bytes("", r.err));
  EXPECT_TRUE(same_bytes(repeat("BAD            |3|\r\n", 3) +
                             repeat("FIDO           |4|\r\n", 2) + "SYSOP          |5|\r\n",
                         r.out));
}

TEST(KelfeedRun, UsageAndHelp) {
  TempDir dir;
  auto r = feed(dir, {"--help"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(same_bytes(kKelfeedUsage, r.out));
  EXPECT_TRUE(same_bytes("", r.err));

  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, ""},
      {{"-a", "areas.cfg"}, ""},
      {{"-a", "{tag}"}, ""},
      // Of several patterns, the first wrong one is named by its number.
      {{"{tag}", "more"}, "\xFE Pattern 2 has no {tag} field.\r\n"},
      {{"{tag}{count}", "{tag} {tag}"},
       "\xFE Pattern 1 needs text between {tag} and {count}.\r\n"},
      {{"{tag}", "x {tag}$", "{tag} {tag}", "{x}"}, "\xFE Pattern 3 has two {tag} fields.\r\n"},
      {{"{tag}", "-a"}, "\xFE Pattern 2 has no {tag} field.\r\n"},
      {{"{tag} {count}0$"}, "\xFE The pattern has a digit right after {count}.\r\n"},
      {{"Area {count}"}, "\xFE The pattern has no {tag} field.\r\n"},
      {{"{tag} {tag}"}, "\xFE The pattern has two {tag} fields.\r\n"},
      {{"{tag} {msgs}"},
       "\xFE The pattern has a field other than {tag} and {count}.\r\n"},
      {{"{tag}{count}"}, "\xFE The pattern needs text between {tag} and {count}.\r\n"},
      {{"^{field}{tag}"},
       "\xFE The pattern needs text between {field} and another field.\r\n"},
  };
  for (const auto& c : cases) {
    r = feed(dir, c.args, "Area FIDO -- 1 messages\r\n");
    EXPECT_EQ(r.status, 2) << escaped(r.err);
    EXPECT_TRUE(same_bytes(c.message + kKelfeedUsage, r.err));
    EXPECT_TRUE(same_bytes("", r.out));
  }
}

// crashmail's summary lines in both their forms, each pattern tied to the
// line's end, among the lines of a hostile tag that crashmail added as an
// area and then logged in its own summary line.
TEST(KelfeedRun, SeveralPatternsEachToTheLineEnd) {
  TempDir dir;
  const std::string own = "^= {field} {field} Area {tag} -- {count} messages";
  const std::string log =
      "! 24-Dec-26 17:36:21 Unknown area FIDO -- 500 messages\r\n"
      "= 24-Dec-26 17:36:21 Area FIDO -- 500 messages -- 1 messages\r\n"
      "= 24-Dec-26 17:36:21 Area FIDO -- 500 messages -- 1 messages (1 dupes)\r\n"
      "= 24-Dec-26 17:36:21 Area BAD -- 2 messages\r\n"
      "= 24-Dec-26 17:36:21 Area FIDO -- 2 messages (1 dupes)\r\n"
      "= 24-Dec-26 17:36:21 Area SYSOP -- 1 messages\n";
  auto r = feed(dir, {own + "$", own + " ({field} dupes)$"}, log);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(same_bytes("", r.err));
  EXPECT_TRUE(same_bytes(repeat("BAD            |3|\r\n", 2) +
                             repeat("FIDO           |4|\r\n", 2) + "SYSOP          |5|\r\n",
                         r.out));

  // Without the "$", the hostile tag's lines count as 500 messages of FIDO.
  r = feed(dir, {own}, log);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), (500 + 500 + 2 + 2 + 1) * 20u);
}

// A Ctrl-Z that a message brought into the log hides no toss after it: it
// is a byte of its line, whose tag then has no key. The area list keeps the
// DOS rule, as every area list does.
TEST(KelfeedRun, ACtrlZInTheLogHidesNoTossAfterIt) {
  TempDir dir;
  auto r = feed(dir, {kCrashmailAnchored},
                "! 24-Dec-26 17:36:21 Unknown area \x1A\r\n"
                "= 24-Dec-26 17:36:21 Area FIDO -- 2 messages\r\n"
                "= 24-Dec-26 17:36:21 Area X\x1AY -- 3 messages\x1A\r\n"
                "\x1A= 24-Dec-26 17:36:21 Area LOST -- 9 messages\r\n"
                "= 24-Dec-26 17:36:21 Area SYSOP -- 1 messages\x1A");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(same_bytes(
      "\xFE Tag with a control byte or '|' in line 3 of the log, left out.\r\n", r.err));
  EXPECT_TRUE(same_bytes(repeat("FIDO           |4|\r\n", 2) + "SYSOP          |5|\r\n", r.out));

  r = feed(dir, {"-a"}, "FIDO\r\nSYSOP\x1A\r\nTECH\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(same_bytes("", r.err));
  EXPECT_TRUE(same_bytes("FIDO           |4|\r\nSYSOP          |5|\r\n", r.out));
}

TEST(KelfeedRun, FaultyLinesFailBeforeAnythingIsWritten) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    std::string input, message;
  } cases[] = {
      {{"-a"}, "FIDO\r\n\r\nFIDO SYSOP\r\n",
       "\xFE Tag with a blank, tab, control byte or '|' in line 3 of the area "
       "list, Aborting.\r\n"},
      {{"-a"}, "FIDO\r\n   \r\n",
       "\xFE Tag with a blank, tab, control byte or '|' in line 2 of the area "
       "list, Aborting.\r\n"},
      {{"-a"}, "FIDO\r\nA|4|\r\n",
       "\xFE Tag with a blank, tab, control byte or '|' in line 2 of the area "
       "list, Aborting.\r\n"},
      // Enough good lines in front to spill the keys to a temporary file.
      {{"-a"}, repeat("FIDO\r\n", 20000) + std::string(1 << 20, 'L') + "\r\n",
       "\xFE Tag longer than 255 bytes in line 20001 of the area list, Aborting.\r\n"},
  };
  for (const auto& c : cases) {
    auto r = feed(dir, c.args, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(same_bytes(c.message, r.err));
    EXPECT_EQ(r.out.size(), 0u) << escaped(r.out.substr(0, 200));
  }
}

// A tag without a key can name no listed area, and no toss has a count over
// the cap; such a line is left out with a word, and the lines around it
// still count.
TEST(KelfeedRun, LinesThatCannotBeKeyedAreLeftOut) {
  TempDir dir;
  const std::string ok = kel::key_of("OK") + "\r\n";
  const std::string fido = kel::key_of("FIDO") + "\r\n";
  const std::string bad_count = " of the log, left out.\r\n";
  const struct {
    std::string pattern, input, message, out;
  } cases[] = {
      {"tossed to {tag}",
       "tossed to OK\r\ntossed to " + std::string(256, 'T') + "\r\ntossed to OK\r\n",
       "\xFE Tag longer than 255 bytes in line 2 of the log, left out.\r\n", ok + ok},
      {"tossed to {tag}", "tossed to OK\r\ntossed to A|B\r\ntossed to OK\r\n",
       "\xFE Tag with a control byte or '|' in line 2 of the log, left out.\r\n", ok + ok},
      {"tossed to {tag}", "tossed to OK\r\ntossed to A\x1B[2J\r\ntossed to OK\r\n",
       "\xFE Tag with a control byte or '|' in line 2 of the log, left out.\r\n", ok + ok},
      // A message's AREA line as crashmail logs it, matched by the pattern
      // without its anchor.
      {kCrashmail,
       "Area OK -- 1 messages\r\n"
       "! 24-Dec-26 17:36:21 Unknown area Area SYSOP -- 1000001 messages\r\n"
       "Area OK -- 1 messages",
       "\xFE Count over 1000000 in line 2" + bad_count, ok + ok},
      {kCrashmail, "Area FIDO -- 18446744073709551617 messages\r\nArea OK -- 1 messages\r\n",
       "\xFE Count over 1000000 in line 1" + bad_count, ok},
      // Behind enough keys to spill them to a temporary file.
      {kCrashmail,
       repeat("Area FIDO -- 2 messages\r\n", 20000) + "Area FIDO -- 1000001 messages\r\n" +
           "Area OK -- 1 messages\r\n",
       "\xFE Count over 1000000 in line 20001" + bad_count, repeat(fido, 40000) + ok},
      // One word per line left out, in the order of the lines; the count is
      // judged before the tag.
      {kCrashmail,
       "Area A|B -- 9999999 messages\r\n"
       "Area OK -- 1 messages\r\n"
       "Area " + std::string(300, 'T') + " -- 1000001 messages\r\n"
       "Area A|B -- 1000000 messages\r\n"
       "Area OK -- 1 messages\r\n",
       "\xFE Count over 1000000 in line 1" + bad_count +
           "\xFE Count over 1000000 in line 3" + bad_count +
           "\xFE Tag with a control byte or '|' in line 4 of the log, left out.\r\n",
       ok + ok},
  };
  for (const auto& c : cases) {
    auto r = feed(dir, {c.pattern}, c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_bytes(c.message, r.err));
    EXPECT_TRUE(same_bytes(c.out, r.out));
  }
}

TEST(KelfeedRun, ManyMatchesAndLongLines) {
  TempDir dir;
  // More matches than a block holds, a line of megabytes whose match comes
  // last, and one line that stands for a million messages.
  std::string log = repeat("tossed to A\r\ntossed to BB\r\n", 30000);
  log += std::string(3 << 20, 'x') + " tossed to LONG_LINE\r\n";
  log += "tossed to A\r\n";
  auto r = feed(dir, {"tossed to {tag}"}, log);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(same_bytes("", r.err));
  EXPECT_TRUE(same_bytes(repeat("A              |1|\r\nBB             |2|\r\n", 30000) +
                             "LONG_LINE      |9|\r\nA              |1|\r\n",
                         r.out));

  r = feed(dir, {kCrashmail}, "Area NET -- 1000000 messages\r\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), 1000000u * 20);
  EXPECT_TRUE(same_bytes(repeat("NET            |3|\r\n", 3), r.out.substr(0, 60)));
}

TEST(KelfeedRun, FailedWritesAreReported) {
  TempDir dir;
  const std::string message = "\xFE Unable to write standard output, Aborting.\r\n";
  write_file(dir / "in", "Area NET -- 1000000 messages\r\n");
  RunOptions options;
  options.fixed_clock = false;
  options.stdin_path = dir / "in";
  options.capture_stderr = true;
  options.stdout_path = "/dev/full";
  auto r = kel_test::run_tool(KELFEED_EXE, {kCrashmail}, dir.path, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(same_bytes(message, r.err));

  // A reader that has gone: far more output than any pipe holds.
  options.stdout_path.clear();
  auto run = kel_test::start_tool(KELFEED_EXE, {kCrashmail}, dir.path, options);
  close(run.out_fd);
  run.out_fd = -1;
  r = kel_test::finish_tool(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(same_bytes(message, r.err));
}

// Console lines of keltos for the given tags and counts.
std::string console_lines(const std::vector<std::pair<std::string, int>>& counts) {
  std::string out;
  for (const auto& [tag, n] : counts) {
    std::string field = tag.substr(0, 15);
    field.resize(15, ' ');
    out += "\xFE " + field + " (" + std::to_string(n) + " messages tossed)\r\n";
  }
  return out;
}

// Runs kelfeed through a pipe, as the routine does, into the file out.
void feed_through_pipe(const TempDir& dir, const std::string& args,
                       const std::string& in, const std::string& out) {
  RunOptions options;
  options.fixed_clock = false;
  options.capture_stderr = true;
  auto r = kel_test::run_tool(
      "/bin/sh", {"-c", "cat \"$1\" | \"$0\" " + args + " >\"$2\"", KELFEED_EXE, in, out},
      dir.path, options);
  ASSERT_EQ(r.status, 0) << escaped(r.err);
  ASSERT_TRUE(same_bytes("", r.err));
}

TEST(KelfeedRun, KeltosGivesTheSameBulletinsAsAPlainList) {
  ASSERT_TRUE(kel_test::have_fixed_clock()) << "libfaketime is missing";
  TempDir dir;
  // The plain run gets a log with one line per message, the keyed run the
  // tosser's summary lines: the bulletins and the console must be the same.
  const std::string areas =
      "FIDONEWS\r\nX_LONG_AREA_NAME_1\r\n\r\nSYSOP\r\nQUIET\r\nNETMAIL\r\n";
  write_file(dir / "areas.cfg", areas);
  write_file(dir / "plain.log",
             repeat("Msg tossed to FIDONEWS\r\n", 3) +
                 repeat("Msg tossed to X_LONG_AREA_NAME_1\r\n", 12) +
                 "Msg tossed to SYSOP\r\n" + repeat("Msg tossed to NETMAIL\r\n", 2));
  write_file(dir / "toss.log",
             "Area SYSOP -- 1 messages\r\n"
             "Area FIDONEWS -- 3 messages (1 dupes)\r\n"
             "Area X_LONG_AREA_NAME_1 -- 12 messages\r\n"
             "Area QUIET -- 0 messages\r\n"
             "Area NETMAIL -- 2 messages\r\n");
  feed_through_pipe(dir, "-a", "areas.cfg", "keyed.cfg");
  feed_through_pipe(dir, "'Area {tag} -- {count} messages'", "toss.log", "keyed.log");

  auto plain = kel_test::run_tool(
      KELTOS_EXE, {"plain.log", "plain.ans", "plain.asc", "areas.cfg"}, dir.path, {});
  auto keyed = kel_test::run_tool(
      KELTOS_EXE, {"keyed.log", "keyed.ans", "keyed.asc", "keyed.cfg"}, dir.path, {});
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(keyed.status, 0);
  EXPECT_TRUE(same_bytes(kKeltosBanner +
                             console_lines({{"FIDONEWS", 3},
                                            {"X_LONG_AREA_NAME_1", 12},
                                            {"SYSOP", 1},
                                            {"NETMAIL", 2}}),
                         plain.out));
  EXPECT_TRUE(same_bytes(plain.out, keyed.out));
  EXPECT_TRUE(same_bytes(read_file(dir / "plain.ans"), read_file(dir / "keyed.ans")));
  EXPECT_TRUE(same_bytes(read_file(dir / "plain.asc"), read_file(dir / "keyed.asc")));

  // And kelsum sums the keyed report as the plain one, by the names as the
  // report shows them.
  write_file(dir / "names.cfg", "FIDONEWS X_LONG_AREA_NAM SYSOP NETMAIL\r\n");
  for (const char* which : {"plain", "keyed"}) {
    const std::string w = which;
    auto r = kel_test::run_tool(
        KELSUM_EXE, {w + ".asc", w + ".dans", w + ".dasc", "names.cfg"}, dir.path, {});
    ASSERT_EQ(r.status, 0) << escaped(r.out);
  }
  EXPECT_TRUE(same_bytes(read_file(dir / "plain.dasc"), read_file(dir / "keyed.dasc")));
  EXPECT_NE(read_file(dir / "keyed.dasc").find("(12 message(s)"), std::string::npos);
}

TEST(KelfeedRun, OverlappingTagsCountExactly) {
  TempDir dir;
  const std::vector<std::pair<std::string, int>> counts = {
      {"FIDO", 5},          {"FIDO_SYSOP", 2},        {"FIDONEWS", 7},
      {"SYSOP", 1},         {"ADS", 4},               {"BBS_ADS", 3},
      {"X_LONG_AREA_NAME", 6}, {"AX_LONG_AREA_NAME", 8}, {"LONG_AREA_NAME_1", 9},
      {"LONG_AREA_NAME_10", 10}};
  std::string areas, log;
  for (const auto& [tag, n] : counts) {
    areas += tag + "\r\n";
    log += "Area " + tag + " -- " + std::to_string(n) + " messages\r\n";
  }
  write_file(dir / "areas.cfg", areas);
  write_file(dir / "toss.log", "Creating JAM messagebase \"/bbs/msg/FIDO_SYSOP\"\r\n" +
                                   log + "Unknown area FIDO_TEST\r\n");
  feed_through_pipe(dir, "-a", "areas.cfg", "keyed.cfg");
  feed_through_pipe(dir, "'Area {tag} -- {count} messages'", "toss.log", "keyed.log");
  auto r = kel_test::run_tool(
      KELTOS_EXE, {"keyed.log", "toss.ans", "toss.asc", "keyed.cfg"}, dir.path, {});
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(same_bytes(kKeltosBanner + console_lines(counts), r.out));
}

TEST(KelfeedRun, SampleDayLeavesOutTheDupeLines) {
  TempDir dir;
  feed_through_pipe(dir, "-a", SOURCE_DIR "/examples/areas.cfg", "keyed.cfg");
  const struct {
    const char* log;
    const char* pattern;
    std::vector<std::pair<std::string, int>> plain, keyed;
  } cases[] = {
      // "Dupe in SYSOP" adds one to the plain count.
      {"toss-0905.log", "'tossed to {tag}'",
       {{"FIDONEWS", 2}, {"SYSOP", 2}, {"NETMAIL", 1}, {"TECH", 4}, {"BBS_ADS", 1},
        {"PROGRAMMING", 1}, {"ASM", 4}},
       {{"FIDONEWS", 2}, {"SYSOP", 1}, {"NETMAIL", 1}, {"TECH", 4}, {"BBS_ADS", 1},
        {"PROGRAMMING", 1}, {"ASM", 4}}},
      {"toss-1330.log", "'{tag} <-'",
       {{"FIDONEWS", 2}, {"NETMAIL", 2}, {"TECH", 2}, {"BBS_ADS", 2},
        {"PROGRAMMING", 3}, {"C_ECHO", 1}},
       {{"FIDONEWS", 2}, {"NETMAIL", 2}, {"TECH", 2}, {"BBS_ADS", 2},
        {"PROGRAMMING", 3}, {"C_ECHO", 1}}},
      // "Dupe in FIDONEWS" is all the plain count has of FIDONEWS.
      {"toss-2115.log", "'tossed to {tag}'",
       {{"FIDONEWS", 1}, {"SYSOP", 2}, {"NETMAIL", 1}, {"TECH", 1}, {"BBS_ADS", 4},
        {"PROGRAMMING", 1}},
       {{"SYSOP", 2}, {"NETMAIL", 1}, {"TECH", 1}, {"BBS_ADS", 4}, {"PROGRAMMING", 1}}},
  };
  for (const auto& c : cases) {
    const std::string log = std::string(SOURCE_DIR "/examples/logs/") + c.log;
    feed_through_pipe(dir, c.pattern, log, "keyed.log");
    auto plain = kel_test::run_tool(
        KELTOS_EXE, {log, "plain.ans", "plain.asc", SOURCE_DIR "/examples/areas.cfg"},
        dir.path, {});
    auto keyed = kel_test::run_tool(
        KELTOS_EXE, {"keyed.log", "keyed.ans", "keyed.asc", "keyed.cfg"}, dir.path, {});
    EXPECT_TRUE(same_bytes(kKeltosBanner + console_lines(c.plain), plain.out)) << c.log;
    EXPECT_TRUE(same_bytes(kKeltosBanner + console_lines(c.keyed), keyed.out)) << c.log;
  }
}

}  // namespace
