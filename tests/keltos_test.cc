#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "keltos.h"
#include "tag_batch.h"
#include "memory_input.h"
#include "reference.h"
#include "tool_run.h"

using kel::kBlockSize;
using kel_test::MemoryInput;

namespace {

// The count of tag in log by the search for a tag alone, checked against the
// automaton of a batch, with the log read in whole and in tiny blocks.
int64_t count_in(const std::string& log, const std::string& tag) {
  MemoryInput m(log);
  EXPECT_TRUE(m.ok);
  kel::begin_pass(m.in, true);
  int64_t first = kel::count_tag_lines(m.in, tag);
  // A pass for the next tag must see the same data.
  kel::begin_pass(m.in, true);
  EXPECT_EQ(kel::count_tag_lines(m.in, tag), first) << "in the next pass";
  for (size_t block : {kBlockSize, size_t{7}}) {
    m.in.block = block;
    kel::TagBatch batch;
    EXPECT_TRUE(batch.add(tag));
    std::vector<int64_t> counts;
    kel::begin_pass(m.in, true);
    batch.count(m.in, counts);
    EXPECT_EQ(counts, std::vector<int64_t>{first}) << "automaton, block " << block;
  }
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

// Tag lists and logs made of few bytes, so that tags overlap, nest, repeat
// and cut each other, counted in batches of every size, and read in blocks of
// every size, from a file and from a pipe, against a search per tag and per
// line.
TEST(TallyTags, AgreesWithASearchPerTagAndLine) {
  std::mt19937 rng(2026);
  const char log_bytes[] = "ABC \r\n\r\n";
  const char tag_bytes[] = "ABCC \r\n\n";
  for (int round = 0; round < 40; ++round) {
    std::string log, areas;
    size_t log_size = rng() % (round % 4 == 0 ? 9000 : 3000);
    for (size_t i = 0; i < log_size; ++i) log += log_bytes[rng() % (sizeof log_bytes - 1)];
    if (round % 5 == 4) log[rng() % (log.size() + 1)] = '\x1A';
    size_t areas_size = 1 + rng() % 120;
    for (size_t i = 0; i < areas_size; ++i) areas += tag_bytes[rng() % (sizeof tag_bytes - 1)];
    if (round % 3 == 0) areas += std::string(1 + rng() % 40, 'A');  // a long tag
    using Report = std::vector<std::pair<std::string, int64_t>>;
    Report want;
    for (const auto& tag : kel_test::reference_lines(areas)) {
      if (tag.empty()) continue;
      int64_t n = kel_test::reference_count(log, tag);
      if (n != 0) want.emplace_back(tag, n);
    }
    for (size_t budget : {size_t{0}, size_t{300}, size_t{900}, kel::kTagBatchBudget}) {
      MemoryInput list(areas), file(log);
      kel_test::PipeInput pipe(log);
      ASSERT_TRUE(list.ok && file.ok && pipe.ok);
      kel::DosInput& in = round % 2 ? pipe.in : file.in;
      list.in.block = 1 + rng() % 9;
      in.block = round % 4 == 0 ? kBlockSize : 1 + rng() % 40;
      Report got;
      kel::tally_tags(list.in, in, budget, [&](std::string_view tag, int64_t n) {
        got.emplace_back(std::string(tag), n);
      });
      EXPECT_EQ(got, want) << "round " << round << ", budget " << budget
                           << (round % 2 ? ", from a pipe" : "") << "\nlog:\n"
                           << kel_test::escaped(log) << "\nareas:\n"
                           << kel_test::escaped(areas);
    }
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
      {"UTC", 4102444800, "Fri Jan 01 00:00:00 2100\n"},  // after 2038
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
