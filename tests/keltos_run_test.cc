// Runs of the real keltos binary, compared byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bulletin_folder.h"
#include "reference.h"
#include "tool_run.h"

using kel_test::ends_with;
using kel_test::exists;
using kel_test::kAsciiSectionHead;
using kel_test::kKeltosBanner;
using kel_test::kKeltosTitle;
using kel_test::kKeltosUsage;
using kel_test::kTossed;
using kel_test::kTossedOnConsole;
using kel_test::read_file;
using kel_test::run_tool;
using kel_test::same_bytes;
using kel_test::TempDir;
using kel_test::write_file;

namespace {

using kel_test::Areas;

// A bulletin's section is the head followed by one line per area, in the order given. An area
// without mail must be left out of the argument, since the helper is given no other sign to drop
// it.
std::string ascii_section(const Areas& areas) {
  return kAsciiSectionHead + kel_test::plain_area_lines(areas, kTossed);
}

// The ANSI head is spelled out byte for byte, colours and stamp included. The literal time matches
// only while the clock is held at that moment, which the fixture demands before each test.
std::string ansi_section(const Areas& areas) {
  return "\r\n\x1b[0m------------- \x1b[0;1;44;33m[KEL-TOS]\x1b[0;0;40;36m "
         "Thu Mar 05 09:05:03 1992\r\n \x1b[0m\r\n" +
         kel_test::ansi_area_lines(areas, kTossed, "\x1b[0;0;40;31m");
}

// Console output of a run that succeeds: the banner, then the same areas as in the bulletins but
// with the console's own wording. With no areas it would be the banner alone.
std::string console(const Areas& areas) {
  return kKeltosBanner + kel_test::plain_area_lines(areas, kTossedOnConsole);
}

// Checks a new bulletin's title block by columns; returns what follows it.
std::string check_ansi_title(const std::string& file) {
  auto t = kel_test::check_ansi_title(file, 79, 81,
                                      {kKeltosTitle, 33, 34, "-=-=-=-=-"});
  // On the screen the first byte of bar 2 ends row 1: the dividers align.
  std::string screen = t.text1 + t.text2;
  // Bars of 79 and 81 bytes fill two rows of 80. The divider at 34 in bar 2 lies at 79 + 34 = 113
  // of the joined text, which is 80 + 33, right below the one at 33 in bar 1. Changing either
  // bar's length or column breaks this.
  EXPECT_EQ(screen.substr(33, 9), screen.substr(80 + 33, 9));
  return t.rest;
}

// Here the divider is expected at column 34 in both bars, so the alignment check of the ANSI title
// is not made. The result is what follows the title; an empty string means the bulletin holds
// nothing else.
std::string check_ascii_title(const std::string& file) {
  return kel_test::check_ascii_title(file, 79, 81,
                                     {kKeltosTitle, 34, 34, "-=-=-=-=-"})
      .rest;
}

// A folder with a log, an area list and, if given, old bulletins. Without old ones the run has to
// create both. Tests change args, exe or options after construction and before run().
struct Toss : kel_test::BulletinFolder {
  Toss(const std::string& log, const std::string& areas, const kel_test::Files& old = {})
      : BulletinFolder(kel_test::kKeltosRun, log, areas, old) {}
};

// Matching lines are counted, not occurrences: SYSOP stands three times but on two lines, so its
// count is 2. TECH gets 1 from the second line and Packet 1 from the last.
const char kLog[] =
    "09:05 Tossing SYSOP from 2:201/329\r\n"
    "09:05 Tossing TECH to TECHNICAL\r\n"
    "09:05 Tossing SYSOP twice SYSOP\r\n"
    "09:05 Packet done\r\n";
// NOMAIL and A_VERY_LONG_AREA_TAG are not in the log and must not show up in the output. Packet
// has no line end after it, so the last line of a list has to count without one.
const char kAreas[] = "SYSOP\r\nTECH\r\nNOMAIL\r\nA_VERY_LONG_AREA_TAG\r\nPacket";

class KeltosRun : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a missing clock gives this one
  // message and not a mismatch in every stamp.
  void SetUp() override {
    // The stamp is in every expected byte; ./test.sh installs libfaketime.
    ASSERT_TRUE(kel_test::have_fixed_clock()) << "libfaketime is missing";
  }
};

TEST_F(KeltosRun, WrongArgumentCountPrintsUsage) {
  // Four arguments are the right count, so none, three and five are tried. The first entry names
  // its type, from which the loop's list takes the type of the braced entries after it.
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"a", "b", "c"}, {"a", "b", "c", "d", "e"}}) {
    TempDir dir;
    auto r = run_tool(KELTOS_EXE, args, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(same_bytes(kKeltosBanner + kKeltosUsage, r.out));
    // The arguments would be file names in a proper run; the count has to be refused before any of
    // them is created.
    EXPECT_FALSE(exists(dir / "a") || exists(dir / "b") || exists(dir / "c"));
  }
}

// Both inputs must open before a bulletin is touched: a bad area list or log leaves no ANSI file.
// The ANSI bulletin comes before the ASCII one, so a failure at the latter finds the former
// already made.
TEST_F(KeltosRun, OpenFailuresStopAtTheirStep) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> args;
    std::string message;
    // What must be at a.ans afterwards: nothing, a new bulletin with its title but no section, or
    // the directory that the setup put there.
    enum { kNoAnsi, kAnsiTitleOnly, kAnsiAsItWas } ansi_after;
  } cases[] = {
      {"missing area list", {}, {"toss.log", "a.ans", "a.asc", "no.cfg"},
       "\xFE Unable to open configuration file 'no.cfg', Aborting.", Case::kNoAnsi},
      {"area list is a directory", [](auto& d) { mkdir((d / "d").c_str(), 0755); },
       {"toss.log", "a.ans", "a.asc", "d"},
       "\xFE Unable to open configuration file 'd', Aborting.", Case::kNoAnsi},
      {"missing log", {}, {"no.log", "a.ans", "a.asc", "areas.cfg"},
       "\xFE Unable to open log file 'no.log', Aborting.", Case::kNoAnsi},
      {"log is a directory", [](auto& d) { mkdir((d / "d").c_str(), 0755); },
       {"d", "a.ans", "a.asc", "areas.cfg"},
       "\xFE Unable to open log file 'd', Aborting.", Case::kNoAnsi},
      {"ANSI bulletin's folder missing", {}, {"toss.log", "x/a.ans", "a.asc", "areas.cfg"},
       "\xFE Unable to open ANSI output file 'x/a.ans', Aborting.", Case::kNoAnsi},
      {"ANSI bulletin is a directory", [](auto& d) { mkdir((d / "a.ans").c_str(), 0755); },
       {"toss.log", "a.ans", "a.asc", "areas.cfg"},
       "\xFE Unable to open ANSI output file 'a.ans', Aborting.", Case::kAnsiAsItWas},
      {"ASCII bulletin's folder missing", {}, {"toss.log", "a.ans", "x/a.asc", "areas.cfg"},
       "\xFE Unable to open ASCII output file 'x/a.asc'. Aborting.", Case::kAnsiTitleOnly},
  };
  for (const auto& c : cases) {
    Toss t(kLog, kAreas);
    // Cases that need no preparation leave setup empty, and calling an empty std::function throws.
    if (c.setup) c.setup(t.dir);
    t.args = c.args;
    auto r = t.run();
    EXPECT_EQ(r.status, 1) << c.what;
    // The message is compared to the last byte. The one for the ASCII bulletin has a full stop
    // before "Aborting" where the others have a comma.
    EXPECT_TRUE(same_bytes(kKeltosBanner + c.message, r.out)) << c.what;
    // This holds for every case: the run either stops before the ASCII step or was asked for
    // x/a.asc instead.
    EXPECT_FALSE(exists(t.dir / "a.asc")) << c.what;
    if (c.ansi_after == Case::kAnsiTitleOnly) {
      EXPECT_EQ(check_ansi_title(t.read("a.ans")), "") << c.what;
    }
    if (c.ansi_after == Case::kNoAnsi) {
      EXPECT_FALSE(exists(t.dir / "a.ans")) << c.what;
    }
    if (c.ansi_after == Case::kAnsiAsItWas) {
      EXPECT_TRUE(std::filesystem::is_directory(t.dir / "a.ans")) << c.what;
      // A scratch or temporary file left inside the directory would show here.
      EXPECT_TRUE(std::filesystem::is_empty(t.dir / "a.ans")) << c.what;
    }
  }
}

TEST_F(KeltosRun, FirstRunCreatesBulletinsThenAppendsTheSection) {
  Toss t(kLog, kAreas);
  auto r = t.run();
  EXPECT_EQ(r.status, 0);
  // Names are padded with blanks to 15 columns, and the areas come in the order of the area list,
  // not of the log.
  const Areas areas = {{"SYSOP          ", 2}, {"TECH           ", 1}, {"Packet         ", 1}};
  EXPECT_TRUE(same_bytes(console(areas), r.out));
  // The title check hands back the bytes behind the title, so this one line covers the whole file.
  EXPECT_TRUE(same_bytes(ansi_section(areas), check_ansi_title(t.ans())));
  EXPECT_TRUE(same_bytes(ascii_section(areas), check_ascii_title(t.asc())));
}

// Bulletins that exist get no title, only a section behind their old text. The second run must add
// another one even though the fixed clock makes it byte for byte the same as the first.
TEST_F(KeltosRun, LaterRunsAppendToWhatIsThere) {
  const std::string old_ans = "old ANSI\r\n", old_asc = "old ASCII\r\n";
  Toss t(kLog, "TECH\r\n", {{"out.ans", old_ans}, {"out.asc", old_asc}});
  ASSERT_EQ(t.run().status, 0);
  ASSERT_EQ(t.run().status, 0);
  const Areas areas = {{"TECH           ", 1}};
  EXPECT_TRUE(same_bytes(old_ans + ansi_section(areas) + ansi_section(areas), t.ans()));
  EXPECT_TRUE(same_bytes(old_asc + ascii_section(areas) + ascii_section(areas), t.asc()));
}

// Whether a title is written depends on the file being there, not on its size: an empty file
// already counts as an old bulletin.
TEST_F(KeltosRun, ExistingEmptyBulletinsGetNoTitleBlock) {
  Toss t(kLog, "TECH", {{"out.ans", ""}, {"out.asc", ""}});
  ASSERT_EQ(t.run().status, 0);
  EXPECT_TRUE(same_bytes(ansi_section({{"TECH           ", 1}}), t.ans()));
  EXPECT_TRUE(same_bytes(ascii_section({{"TECH           ", 1}}), t.asc()));
}

// Having nothing to report is a success: status 0 and only the banner on the console. The missing
// bulletins are still created, with a title and no section. The last case needs the log to end at
// its Ctrl-Z, or SYSOP would be counted.
TEST_F(KeltosRun, RunWithoutMailWritesNoSection) {
  struct Case {
    const char* what;
    std::string log, areas;
  } cases[] = {
      {"no tag in the log", kLog, "NOMAIL\r\nECHO\r\n"},
      {"empty log", "", kAreas},
      {"empty area list", kLog, ""},
      {"only empty list lines", kLog, "\r\n\r\n\r\n"},  // they name no area
      {"mail hidden behind a Ctrl-Z", "x\r\n\x1ASYSOP\r\n", "SYSOP\r\n"},
  };
  for (const auto& c : cases) {
    Toss t(c.log, c.areas);
    auto r = t.run();
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_TRUE(same_bytes(kKeltosBanner, r.out)) << c.what;
    EXPECT_EQ(check_ansi_title(t.ans()), "") << c.what;
    EXPECT_EQ(check_ascii_title(t.asc()), "") << c.what;
  }
}

TEST_F(KeltosRun, AreaListLines) {
  // The second log line of that case holds only the first 255 of the 300 characters. If the tag
  // were cut to 255, both lines would match and the count would be 2 instead of 1.
  const std::string long_tag = std::string(150, 'L') + std::string(150, 'M');
  struct Case {
    const char* what;
    std::string log, areas;
    Areas expected;
  } cases[] = {
      {"empty lines are skipped, blanks are a tag",
       "SYSOP x\r\n   y\r\nnone\r\n", "\r\nSYSOP\r\n\r\n   \r\n", {{"SYSOP          ", 1}, {"               ", 1}}},
      {"the same tag twice", "TECH\r\n", "TECH\r\nTECH", {{"TECH           ", 1}, {"TECH           ", 1}}},
      {"a 300-character line is one tag",
       "a " + long_tag + " b\r\n" + long_tag.substr(0, 255) + "\r\n", long_tag + "\r\n",
       {{std::string(15, 'L'), 1}}},
      {"a name longer than the field is cut", "A_VERY_LONG_AREA_TAG\r\n",
       "A_VERY_LONG_AREA_TAG", {{"A_VERY_LONG_ARE", 1}}},
  };
  // A tag listed twice gets a full count on each of its lines. A tag of three blanks matches only
  // the line that starts with three of them, and is shown as 15 blanks.
  for (const auto& c : cases) {
    Toss t(c.log, c.areas);
    auto r = t.run();
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_TRUE(same_bytes(console(c.expected), r.out)) << c.what;
    EXPECT_TRUE(same_bytes(ascii_section(c.expected), check_ascii_title(t.asc()))) << c.what;
  }
}

// 40000 is past 32767, the largest signed 16-bit number; cut to that width the count would come
// out as -25536.
TEST_F(KeltosRun, CountsAreNotCutTo16Bits) {
  std::string log;
  for (int i = 0; i < 40000; ++i) log += "Tossing ECHO\r\n";
  Toss t(log, "ECHO\r\n");
  auto r = t.run();
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(same_bytes(console({{"ECHO           ", 40000}}), r.out));
}

// The file opens, so the message must speak of reading, not opening. Taken for an empty file, it
// would give a run without mail and status 0.
TEST_F(KeltosRun, ReadErrorsAreNotTheEndOfTheFile) {
  // Reading this file fails with an I/O error at its start.
  const std::string bad = "/proc/self/mem";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{bad, "out.ans", "out.asc", "areas.cfg"},
       "\xFE Unable to read log file '/proc/self/mem', Aborting."},
      {{"toss.log", "out.ans", "out.asc", bad},
       "\xFE Unable to read configuration file '/proc/self/mem', Aborting."},
  };
  for (const auto& c : cases) {
    Toss t(kLog, kAreas);
    t.args = c.args;
    auto r = t.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(same_bytes(kKeltosBanner + c.message, r.out));
  }
}

// /dev/full can be opened, but writing to it fails for lack of space. The area's line is on the
// console before the failure is known, so it stands in front of the message. As the device exists
// it gets no title, and without mail the run never writes to it.
TEST_F(KeltosRun, WriteFailuresAreReported) {
  struct Case {
    const char* ansi;
    const char* ascii;
    const char* areas;
    int status;
    std::string out;  // after the banner
  } cases[] = {
      {"/dev/full", "out.asc", "TECH", 1,
       "\xFE TECH            (1 messages tossed)\r\n"
       "\xFE Unable to write ANSI output file '/dev/full', Aborting."},
      {"out.ans", "/dev/full", "TECH", 1,
       "\xFE TECH            (1 messages tossed)\r\n"
       "\xFE Unable to write ASCII output file '/dev/full', Aborting."},
      {"/dev/full", "/dev/full", "NOMAIL", 0, ""},  // nothing to write
  };
  for (const auto& c : cases) {
    Toss t(kLog, c.areas);
    t.args = {"toss.log", c.ansi, c.ascii, "areas.cfg"};
    auto r = t.run();
    EXPECT_EQ(r.status, c.status) << c.ansi << " " << c.ascii;
    EXPECT_TRUE(same_bytes(kKeltosBanner + c.out, r.out));
  }
  Toss t(kLog, kAreas);
  t.options.stdout_path = "/dev/full";
  // The run's messages go to standard output too, so the status is the only place where this
  // failure can show.
  EXPECT_EQ(t.run().status, 1) << "standard output is full";
}

TEST_F(KeltosRun, SectionGoesBeforeTheFirstCtrlZ) {
  struct Case {
    const char* what;
    // The old file is the two parts joined. The second starts at the first Ctrl-Z, and all of it,
    // later Ctrl-Zs included, must come out unchanged behind the new section.
    std::string before, from_ctrl_z;
  } cases[] = {
      {"Ctrl-Z at the end", "OLD\r\n", "\x1A"},
      {"Ctrl-Z and a SAUCE record", "OLD\r\n", kel_test::kSauce},
      {"old sections hidden behind it", "A\r\n", "\x1Ahidden\r\n\x1Amore"},
      {"Ctrl-Z alone", "", "\x1A"},
  };
  for (const auto& c : cases) {
    Toss t(kLog, "TECH\r\n",
           {{"out.ans", c.before + c.from_ctrl_z}, {"out.asc", c.before + c.from_ctrl_z}});
    // An unusual mode, so that a bulletin replaced by a new file with default permissions would be
    // noticed below.
    chmod((t.dir / "out.asc").c_str(), 0640);
    ASSERT_EQ(t.run().status, 0) << c.what;
    const Areas areas = {{"TECH           ", 1}};
    EXPECT_TRUE(same_bytes(c.before + ansi_section(areas) + c.from_ctrl_z, t.ans())) << c.what;
    EXPECT_TRUE(same_bytes(c.before + ascii_section(areas) + c.from_ctrl_z, t.asc())) << c.what;
    struct stat st;
    ASSERT_EQ(stat((t.dir / "out.asc").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << c.what;
  }
}

TEST_F(KeltosRun, FailedWritesLoseNothingOfTheOldBulletin) {
  // Writes past 4 KiB fail, and the large bulletins are past that already.
  const std::string old_text = std::string(6000, 'o') + "\r\n";
  struct Case {
    const char* what;
    std::string ansi, ascii, message;
  } cases[] = {
      {"Ctrl-Z in the ANSI bulletin", old_text + "\x1ASAUCE00", old_text,
       "\xFE Unable to write ANSI output file 'out.ans', Aborting."},
      {"Ctrl-Z in the ASCII bulletin", old_text, old_text + "\x1A",
       "\xFE Unable to write ANSI output file 'out.ans', Aborting."},
      {"Ctrl-Z in both", old_text + "\x1A", old_text + "\x1A",
       "\xFE Unable to write ANSI output file 'out.ans', Aborting."},
      {"small ANSI bulletin, Ctrl-Z in the ASCII one", "old\r\n", old_text + "\x1A",
       "\xFE Unable to write ASCII output file 'out.asc', Aborting."},
      {"plain bulletins", old_text, old_text,
       "\xFE Unable to write ANSI output file 'out.ans', Aborting."},
  };
  for (const auto& c : cases) {
    Toss t(kLog, "TECH\r\n", {{"out.ans", c.ansi}, {"out.asc", c.ascii}});
    // The old text is 6002 bytes, so nothing can be appended to it under this limit. The small
    // bulletin of 5 bytes has room for its section, which lets that run get as far as the ASCII
    // bulletin.
    t.options.file_size_limit = 4096;
    auto r = t.run();
    EXPECT_EQ(r.status, 1) << c.what;
    // Only the end is compared, as the banner and any area lines come first.
    EXPECT_TRUE(ends_with(c.message, r.out)) << c.what;
    // In the case with the small ANSI bulletin it is the ASCII one that fails, and yet the ANSI
    // one must be as before: a failed run may not leave a section in just one of the two.
    EXPECT_TRUE(same_bytes(c.ansi, t.ans())) << c.what;
    EXPECT_TRUE(same_bytes(c.ascii, t.asc())) << c.what;
    EXPECT_EQ(kel_test::entries(t.dir.path),
              (std::vector<std::string>{"areas.cfg", "out.ans", "out.asc", "toss.log"}))
        << c.what << ": nothing left behind";
  }
}

TEST_F(KeltosRun, CtrlZBulletinsBehindLinksAndWithoutSection) {
  Toss t(kLog, "TECH\r\n");
  mkdir((t.dir / "bbs").c_str(), 0755);
  write_file(t.dir / "bbs/real.asc", "OLD\r\n\x1A");
  ASSERT_EQ(symlink("bbs/real.asc", (t.dir / "out.asc").c_str()), 0);
  ASSERT_EQ(t.run().status, 0);
  struct stat st;
  ASSERT_EQ(lstat((t.dir / "out.asc").c_str(), &st), 0);
  // lstat looks at the link itself. A new file renamed over out.asc would take the link's place
  // and leave real.asc without its section.
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_TRUE(same_bytes("OLD\r\n" + ascii_section({{"TECH           ", 1}}) + "\x1A",
                         read_file(t.dir / "bbs/real.asc")));

  // A run without mail leaves such a file as it was, the same file.
  struct stat before, after;
  ASSERT_EQ(stat((t.dir / "bbs/real.asc").c_str(), &before), 0);
  std::string content = read_file(t.dir / "bbs/real.asc");
  // With this list the next run finds no mail, though both bulletins now exist.
  write_file(t.dir / "areas.cfg", "NOMAIL\r\n");
  ASSERT_EQ(t.run().status, 0);
  ASSERT_EQ(stat((t.dir / "bbs/real.asc").c_str(), &after), 0);
  // The inode tells a file left in place from a copy with the same bytes renamed over it, which
  // the content check alone would let through.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_TRUE(same_bytes(content, read_file(t.dir / "bbs/real.asc")));
  // New bulletins are made under a temporary ".kel-" name beside them: none
  // may stay, in either folder.
  EXPECT_EQ(kel_test::entries(t.dir.path),
            (std::vector<std::string>{"areas.cfg", "bbs", "out.ans", "out.asc", "toss.log"}));
  EXPECT_EQ(kel_test::entries(t.dir / "bbs"), std::vector<std::string>{"real.asc"});
}

TEST_F(KeltosRun, NewBulletinsBehindDanglingLinks) {
  // Each case makes out.ans and out.asc links whose chain ends at a missing
  // name; the bulletins are created there, with their titles.
  struct Case {
    const char* what;
    // A leading '@' in a target stands for the test's folder, whose path is known only once the
    // folder is made.
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::string ansi_at, ascii_at;  // where the chains end
  } cases[] = {
      {"relative links", {{"out.ans", "bbs/TOSS.ANS"}, {"out.asc", "bbs/TOSS.ASC"}},
       "bbs/TOSS.ANS", "bbs/TOSS.ASC"},
      {"absolute links", {{"out.ans", "@/bbs/TOSS.ANS"}, {"out.asc", "@/bbs/TOSS.ASC"}},
       "bbs/TOSS.ANS", "bbs/TOSS.ASC"},
      // The second link is relative to its own folder, not to the first's.
      {"a chain of two",
       {{"out.ans", "hop/next.ans"}, {"hop/next.ans", "../bbs/TOSS.ANS"},
        {"out.asc", "hop/next.asc"}, {"hop/next.asc", "../bbs/TOSS.ASC"}},
       "bbs/TOSS.ANS", "bbs/TOSS.ASC"},
  };
  const Areas areas = {{"TECH           ", 1}};
  for (const auto& c : cases) {
    Toss t(kLog, "TECH\r\n");
    mkdir((t.dir / "bbs").c_str(), 0755);
    mkdir((t.dir / "hop").c_str(), 0755);
    // The pair is copied, not referenced, because the target is rewritten for this folder while
    // the table is const here.
    for (auto [name, target] : c.links) {
      if (target[0] == '@') target = t.dir.path + target.substr(1);
      ASSERT_EQ(symlink(target.c_str(), (t.dir / name).c_str()), 0) << c.what;
    }
    auto r = t.run();
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_TRUE(same_bytes(console(areas), r.out)) << c.what;
    // In the chain, "../bbs/TOSS.ANS" read from hop leads to bbs/TOSS.ANS. Read from the test's
    // folder it would lead out of it, and the file would be missing here.
    EXPECT_TRUE(same_bytes(ansi_section(areas), check_ansi_title(read_file(t.dir / c.ansi_at))))
        << c.what;
    EXPECT_TRUE(same_bytes(ascii_section(areas), check_ascii_title(read_file(t.dir / c.ascii_at))))
        << c.what;
    for (const auto& [name, target] : c.links) {
      struct stat st;
      ASSERT_EQ(lstat((t.dir / name).c_str(), &st), 0) << c.what;
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what << ": " << name << " stays a link";
    }
    // Besides the two bulletins nothing may stay where they were made, and the folder that holds
    // the links may gain nothing either.
    EXPECT_EQ(kel_test::entries(t.dir / "bbs"),
              (std::vector<std::string>{"TOSS.ANS", "TOSS.ASC"})) << c.what;
    EXPECT_EQ(kel_test::entries(t.dir.path),
              (std::vector<std::string>{"areas.cfg", "bbs", "hop", "out.ans", "out.asc",
                                        "toss.log"})) << c.what;
  }
}

// A chain without a usable end is reported like any other bulletin that cannot be opened, under
// the name given on the command line and not the one where the chain broke.
TEST_F(KeltosRun, DanglingLinksThatCannotBeFollowed) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // name, target
  } cases[] = {
      {"a link into a folder that does not exist", {{"out.ans", "nowhere/TOSS.ANS"}}},
      {"links in a loop", {{"out.ans", "loop.ans"}, {"loop.ans", "out.ans"}}},
  };
  for (const auto& c : cases) {
    Toss t(kLog, "TECH\r\n");
    std::vector<std::string> before = {"areas.cfg", "toss.log"};
    for (const auto& [name, target] : c.links) {
      ASSERT_EQ(symlink(target.c_str(), (t.dir / name).c_str()), 0) << c.what;
      before.push_back(name);
    }
    // The links were added behind toss.log. Sorted, the loop case reads areas.cfg, loop.ans,
    // out.ans, toss.log, the order in which the folder's entries are compared.
    std::sort(before.begin(), before.end());
    auto r = t.run();
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_TRUE(same_bytes(kKeltosBanner + "\xFE Unable to open ANSI output file 'out.ans', Aborting.",
                           r.out)) << c.what;
    // The ASCII bulletin is missing too, since the run ends before its turn.
    EXPECT_EQ(kel_test::entries(t.dir.path), before) << c.what << ": nothing created";
  }
}

// scripts/fs-check.sh makes the same runs on real FAT and exFAT.
TEST_F(KeltosRun, NewBulletinsWhereTheFolderHasNoHardLinks) {
  // No hard links, modes or fsync; and a second first run that creates the
  // bulletin at the moment of the rename, unless the folder is locked.
  Toss t(kLog, "TECH\r\n");
  mkdir((t.dir / "bbs").c_str(), 0755);
  // The bulletins lie in different folders, so creating and renaming has to work in each of them,
  // not just in the current one.
  t.args = {"toss.log", "out.ans", "bbs/out.asc", "areas.cfg"};
  t.options.preload = {NO_LINKS_SHIM};
  // The note gets a folder of its own, so that it cannot disturb the entry lists checked at the
  // end.
  TempDir notes;
  t.options.env = {"KEL_RACE_NOTE=" + notes / "lost"};
  auto r = t.run();
  EXPECT_FALSE(exists(notes / "lost")) << "a rename replaced another run's bulletin:\n"
                                       << read_file(notes / "lost");
  const Areas areas = {{"TECH           ", 1}};
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(same_bytes(console(areas), r.out));
  EXPECT_TRUE(same_bytes(ansi_section(areas), check_ansi_title(t.ans())));
  EXPECT_TRUE(same_bytes(ascii_section(areas), check_ascii_title(read_file(t.dir / "bbs/out.asc"))));
  EXPECT_EQ(kel_test::entries(t.dir.path),
            (std::vector<std::string>{"areas.cfg", "bbs", "out.ans", "toss.log"}));
  EXPECT_EQ(kel_test::entries(t.dir / "bbs"), std::vector<std::string>{"out.asc"});
}

// A tosser's log comes from a pipe as naturally as from a file, and gives the
// same bulletins, whether its tags take one pass over it or several: so
// many unrelated tags that they fill several batches, and a tag too long
// for any batch, which is searched alone.
TEST_F(KeltosRun, ALogFromAPipeGivesTheBulletinsOfAFile) {
  std::string many, log;
  // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same tags in every run, so
  // a failure can be repeated.
  uint32_t x = 1992;
  for (int i = 0; i < 6000; ++i) {
    std::string tag;
    for (int j = 0; j < 10; ++j) tag += static_cast<char>('A' + (x = x * 1103515245 + 12345) % 26);
    many += tag + "\r\n";
    // Every seventh tag gets mail, 858 of the 6000, so the batches hold tags with and without a
    // count.
    if (i % 7 == 0) log += "Tossing " + tag + "\r\n";
  }
  // 2 MiB of one letter. It stands on a line of its own in the log, and in the third list between
  // two short tags, so the order of the output is tested around it as well.
  const std::string huge(1 << 21, 'H');
  log += "Tossing " + huge + "\r\nTossing SYSOP\r\n";
  // Inside this test the name hides the Areas used for expected lines elsewhere in the file.
  struct Areas {
    const char* what;
    std::string list;
  } lists[] = {
      {"one pass", kAreas},
      {"several batches", many},
      {"a tag searched alone", "SYSOP\r\n" + huge + "\r\nTECH\r\n"},
  };
  // A pipe cannot be read a second time from its start, so lists that need several passes are the
  // hard ones. The run on a plain file sets what each of them must give.
  for (const auto& areas : lists) {
    Toss file(log, areas.list);
    ASSERT_EQ(file.run().status, 0) << areas.what;
    // Makes sure the reference holds counts; otherwise two runs that both found nothing would pass
    // as equal.
    ASSERT_NE(file.asc().find("(1 message(s) tossed)"), std::string::npos) << areas.what;
    struct Way {
      const char* what;
      std::string script;
    } ways[] = {
        {"/dev/stdin", "cat toss.log | \"$0\" /dev/stdin out.ans out.asc areas.cfg"},
        {"a FIFO", "mkfifo log.fifo && { cat toss.log >log.fifo & } && "
                   "\"$0\" log.fifo out.ans out.asc areas.cfg"},
    };
    for (const auto& way : ways) {
      Toss piped(log, areas.list);
      piped.exe = "/bin/sh";
      // The argument after the script becomes $0 in it, so the tool's path needs no quoting of its
      // own within the script text.
      piped.args = {"-c", way.script, KELTOS_EXE};
      auto r = piped.run();
      // The tool is the last command in both scripts, so the shell's status is the tool's and a
      // failure is not covered up by cat.
      EXPECT_EQ(r.status, 0) << areas.what << ", " << way.what << "\n" << kel_test::escaped(r.out);
      // Comparing whole files works because the fixed clock puts the same stamp in both runs.
      EXPECT_TRUE(same_bytes(file.asc(), piped.asc())) << areas.what << ", " << way.what;
      EXPECT_TRUE(same_bytes(file.ans(), piped.ans())) << areas.what << ", " << way.what;
    }
  }
}

}  // namespace
