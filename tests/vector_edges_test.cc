// The byte scans at the edges of their vectors: what a scan must see put at
// every place around the 16, 32 and 64 bytes that the vector paths take at
// a time, in one block and across two. Each test build of a path
// (scripts/simd-check.sh) runs these on its own scan.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kelfeed.h"
#include "kelsum.h"
#include "keltos.h"
#include "memory_input.h"
#include "reference.h"
#include "simd.h"
#include "tag_batch.h"
#include "tool_run.h"

using kel_test::MemoryInput;

namespace {

// Places that put a byte at each end of the vectors of the first 130 bytes,
// and at each end of the first block and the one after it.
std::vector<size_t> places(size_t block) {
  std::vector<size_t> at;
  for (size_t i = 0; i < 130; ++i) at.push_back(i);
  for (size_t i = block - 40; i < block + 40; ++i) at.push_back(i);
  return at;
}

std::vector<int64_t> counted(const std::string& log, const std::vector<std::string>& tags,
                             size_t block) {
  MemoryInput in(log);
  EXPECT_TRUE(in.ok);
  in.in.block = block;
  kel::TagBatch batch;
  for (const auto& tag : tags) EXPECT_TRUE(batch.add(tag));
  std::vector<int64_t> counts;
  kel::begin_pass(in.in, false);
  batch.count(in.in, counts);
  return counts;
}

// A tag cut by a CR, which keeps the automaton's state; LFs next to a tag
// and far from any, which tell its line; a tag of one byte, whose pair is
// any byte.
TEST(VectorEdges, KeltosFindsTheTagAtEveryPlace) {
  std::cout << "vector path: " << kel::simd_name(kel::simd()) << "\n";
  const std::vector<std::string> tags = {"SYSOP", "SYSTEM", "Q", "OP\xFE"};
  const struct {
    const char* what;
    std::string text;
  } pieces[] = {
      {"a tag", "SYSOP"},
      {"a tag cut by a CR", "SY\rSOP"},
      {"a tag cut by CRs after its first byte", "S\r\r\rYSOP"},
      {"a tag after an LF", "\nSYSOP"},
      {"two lines, a tag in each", "SYSOP\nSYSOP"},
      {"a tag and a one-byte tag in one line", "SYSOPQ"},
      {"a near miss, then an LF", "SYSTE\nM"},
      {"a tag, an LF far from any tag, the tag",
       "SYSOP" + std::string(40, 'x') + "\n" + std::string(40, 'x') + "SYSOP"},
      {"a high byte", "OP\xFE\r\n"},
  };
  for (size_t block : {size_t{64}, size_t{1000}, kel::kBlockSize}) {
    for (const auto& piece : pieces) {
      for (size_t at : places(block)) {
        std::string log = std::string(at, 'x') + piece.text + std::string(300, 'y') +
                          "\r\nSYS\r\nQQ SYSOP";
        std::vector<int64_t> want;
        for (const auto& tag : tags) want.push_back(kel_test::reference_count(log, tag));
        ASSERT_EQ(counted(log, tags, block), want)
            << piece.what << " at " << at << ", block " << block;
      }
    }
  }
}

int64_t summed(const std::string& report, const std::string& names, size_t block) {
  MemoryInput list(names), in(report);
  EXPECT_TRUE(list.ok && in.ok);
  in.in.block = block;
  int64_t sum = 0;
  kel::sum_names(list.in, in.in, kel::kNameBatchBudget,
                 [&](std::string_view, int64_t s) { sum = s; });
  return sum;
}

// A lone CR, which the words do not see, and a CR LF, which ends a word,
// alone in their block, at every place.
TEST(VectorEdges, KelsumSeesTheWordsAtEveryPlace) {
  const struct {
    const char* what;
    std::string text;
    int64_t sum;
  } pieces[] = {
      {"a name cut by a lone CR", "SY\rSOP (5", 5},
      {"a count cut by a lone CR", "SYSOP (\r7", 7},
      {"a name cut by CR LF", "SY\r\nSOP (5", 0},
      {"a lone CR between name and count", "SYSOP\r(6", 0},
      {"a CR LF between name and count", "SYSOP\r\n(6", 6},
  };
  for (size_t block : {size_t{64}, size_t{1000}, kel::kBlockSize}) {
    for (const auto& piece : pieces) {
      for (size_t at : places(block)) {
        const std::string report = std::string(at, 'x') + " " + piece.text + " " +
                                   std::string(200, 'y') + " SYSOP (2";
        ASSERT_EQ(summed(report, "SYSOP", block), piece.sum + 2)
            << piece.what << " at " << at << ", block " << block;
        ASSERT_EQ(summed(report, "SYSOP", block), kel_test::reference_sum(report, "SYSOP"));
      }
    }
  }
}

// The pattern's leading bytes at every place, whole and cut by a lone CR,
// after a Ctrl-Z, which is a byte of its line, and in a line whose first
// start falls short of the end that the pattern must reach; the lines'
// numbers count the LFs of the pass that drops the lone CRs.
TEST(VectorEdges, KelfeedFindsTheLeadingBytesAtEveryPlace) {
  const struct {
    const char* pattern;
    std::string text;
  } cases[] = {
      {"tossed to {tag}", "tossed to SYSOP"},
      {"tossed to {tag}", "toss\red to SYSOP"},
      {"tossed to {tag}", "tossedtossed to SYSOP"},
      {"tossed to {tag}", "\x1Atossed\x1A tossed to SYSOP"},
      {"tossed to {tag}$", "tossed to SYSOP"},
      {"tossed to {tag}$", "tossed to X tossed to SYSOP"},
  };
  for (const auto& c : cases) {
    kel::Pattern pattern;
    ASSERT_EQ(kel::parse_pattern(c.pattern, pattern), "");
    for (size_t block : {size_t{64}, size_t{1000}, kel::kBlockSize}) {
      for (size_t at : places(block)) {
        const std::string log = std::string(at, 'x') + c.text + "\r\n" +
                                std::string(100, 't') + "tossed\r\ntossed to ECHO";
        MemoryInput in(log);
        ASSERT_TRUE(in.ok);
        in.in.block = block;
        in.in.ctrl_z_ends = false;
        std::vector<std::string> tags;
        kel::feed::match_lines(in.in, pattern,
                               [&](const kel::MatchView& m, kel::feed::LineNumber& line) {
                                 tags.push_back(std::to_string(line.get()) + " " +
                                                std::string(m.tag));
                               });
        ASSERT_EQ(tags, (std::vector<std::string>{"1 SYSOP", "3 ECHO"}))
            << c.pattern << " / " << kel_test::escaped(c.text) << " at " << at << ", block "
            << block;
      }
    }
  }
}

}  // namespace
