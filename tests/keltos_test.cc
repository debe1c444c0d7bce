#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "keltos.h"
#include "memory_input.h"
#include "reference.h"
#include "tool_run.h"

using kel::kBlockSize;
using kel_test::MemoryInput;

namespace {

int64_t count_in(const std::string& log, const std::string& tag) {
  MemoryInput m(log);
  EXPECT_TRUE(m.ok);
  int64_t first = kel::count_tag_lines(m.in, tag);
  // The log is rewound for the next tag, which must see the same data.
  EXPECT_EQ(kel::count_tag_lines(m.in, tag), first) << "after rewind";
  return first;
}

TEST(CountTagLines, MatchesLinesThatContainTheTag) {
  const std::string nul_b("\0b", 2);
  struct Case {
    std::string log, tag;
    int64_t count;
  } cases[] = {
      {"NETMAIL x\r\nNET y\r\nnet\r\n", "NET", 2},   // any substring
      {"NETMAIL x\r\nNET y\r\nnet\r\n", "net", 1},   // case counts
      {"SYSOP SYSOP SYSOP\r\n", "SYSOP", 1},         // a line counts once
      {"SYSOP\r\nSYSOP \r\n", "SYSOP ", 1},          // trailing blank is part
      {" LEAD\r\n  LEAD\r\n", "  LEAD", 1},
      {"AB\rC\r\n", "ABC", 1},                       // a CR is dropped anywhere
      {"TA\r\nG\r\n", "TAG", 0},                     // never across lines
      {"A\r\nB\x1A A\r\nA\r\n", "A", 1},             // Ctrl-Z hides the rest
      {std::string("a\0b\r\n", 5), nul_b, 1},        // NUL is an ordinary byte
      {"ab\r\n", nul_b, 0},
      {"no line end TAG", "TAG", 1},
      {"", "TAG", 0},
      {"one\r\ntwo\r\n\r\nthree", "", 4},            // empty tag: every line
      {"\r\n", "", 1},
      {"", "", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(count_in(c.log, c.tag), c.count)
        << kel_test::escaped(c.log) << " / tag '" << c.tag << "'";
}

TEST(CountTagLines, LongLinesAreSearchedWhole) {
  const std::string tag = "ECHOTAG";
  const std::string x255(255, 'x');
  struct Case {
    const char* what;
    std::string log;
    int64_t count;
  } cases[] = {
      {"tag across the 255th byte", std::string(250, 'x') + tag + x255 + "\r\n", 1},
      {"tag on both sides of the 255th byte", "a" + tag + x255 + tag + "\r\n", 1},
      {"tag twice, a block apart",
       tag + std::string(2 * kBlockSize, 'y') + tag + "\r\n" + tag + "\r\n", 2},
      {"tag after a line longer than a block",
       std::string(3 * kBlockSize, 'y') + tag + "\r\nz\r\n", 1},
      {"no tag, only its halves at the ends of a long line",
       "ECHO" + std::string(kBlockSize, 'y') + "TAG\r\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(count_in(c.log, tag), c.count) << c.what;
}

TEST(CountTagLines, TagAtEveryOffsetAroundTheBlockBoundary) {
  const std::string tag = "SYSOP";
  for (size_t before = kBlockSize - tag.size() - 2; before <= kBlockSize + 1;
       ++before) {
    for (const char* sep : {"\r\n", "\n", " "}) {
      std::string log = std::string(before, 'q') + tag + sep + "end\r\n";
      EXPECT_EQ(count_in(log, tag), 1) << "tag at " << before;
      // And with a lone CR inside the tag, right at the boundary.
      std::string split = std::string(before, 'q') + "SY\rSOP" + sep;
      EXPECT_EQ(count_in(split, tag), 1) << "split tag at " << before;
    }
  }
}

TEST(CountTagLines, AgreesWithWholeLineSearchOnRandomLogs) {
  std::mt19937 rng(1992);
  const char alphabet[] = "AB \r\n\r\n";
  const std::vector<std::string> tags = {"A", "AB", "BA", "ABA", " B", "ABBA",
                                         "AAAAAAAA"};
  for (int round = 0; round < 6; ++round) {
    std::string log;
    size_t size = kBlockSize / 2 + rng() % (3 * kBlockSize);
    for (size_t i = 0; i < size; ++i) log += alphabet[rng() % (sizeof alphabet - 1)];
    if (round % 2) log[rng() % size] = '\x1A';
    for (const auto& tag : tags)
      EXPECT_EQ(count_in(log, tag), kel_test::reference_count(log, tag))
          << "round " << round << " tag '" << tag << "'";
  }
}

TEST(FormatStamp, LocalTimeZeroPaddedWithFourColumnYear) {
  struct Case {
    const char* tz;
    time_t t;
    const char* stamp;
  } cases[] = {
      {"UTC", 699786303, "Thu Mar 05 09:05:03 1992\n"},
      {"EST5", 699786303, "Thu Mar 05 04:05:03 1992\n"},
      {"XYZ-10", 699786303, "Thu Mar 05 19:05:03 1992\n"},
      {"UTC", 1797983999, "Tue Dec 22 23:59:59 2026\n"},
      {"UTC", 0, "Thu Jan 01 00:00:00 1970\n"},
      {"UTC", -30625819200, "Thu Jul 04 12:00:00  999\n"},
  };
  const char* saved = getenv("TZ");
  std::string old = saved ? saved : "";
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(kel::format_stamp(c.t), c.stamp) << c.tz << " " << c.t;
  }
  if (saved)
    setenv("TZ", old.c_str(), 1);
  else
    unsetenv("TZ");
}

}  // namespace
