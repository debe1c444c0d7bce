#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kelsum.h"
#include "memory_input.h"
#include "reference.h"
#include "tool_run.h"

using kel::kBlockSize;
using kel_test::MemoryInput;

namespace {

// The sum for an area list of one name, with the report read in whole
// blocks and in tiny ones.
int64_t sum_in(const std::string& report, const std::string& name) {
  // Both inputs are built anew on each call, so the second pass starts at the first byte again.
  auto sum_once = [&](size_t block) {
    MemoryInput list(name), m(report);
    EXPECT_TRUE(list.ok && m.ok);
    m.in.block = block;
    int64_t sum = 0;
    int names = 0;
    kel::sum_names(list.in, m.in, kel::kNameBatchBudget, [&](std::string_view, int64_t s) {
      sum = s;
      ++names;
    });
    // The callback must come once even for a name without mail. Without this check a name that was
    // never reported would leave sum at 0 and pass for a real result.
    EXPECT_EQ(names, 1);
    return sum;
  };
  int64_t sum = sum_once(kBlockSize);
  // With 3-byte blocks even "SYSOP" spans at least two of them. Long reports take 61 bytes to keep
  // the number of blocks down.
  EXPECT_EQ(sum_once(report.size() < 1000 ? 3 : 61), sum) << "in small blocks";
  return sum;
}

// The number at the front of a count word is what is added: "(12abc" gives 12 and "(5)" gives 5,
// together 17, while "(--3" gives 0. A sum stops at the ends of int64_t instead of wrapping, so
// INT64_MAX and 1 more stay INT64_MAX.
TEST(SumArea, AddsTheCountWordsAfterTheName) {
  const std::string a255(255, 'A');
  struct Case {
    std::string report, name;
    int64_t sum;
  } cases[] = {
      {"\xFE SYSOP (12 message(s) tossed)\r\n\xFE SYSOP (3 message(s) tossed)\r\n",
       "SYSOP", 15},
      {"TECHNICAL (5 XTECH (5 TECHX (5", "TECH", 0},   // whole words only
      {"tech (5", "TECH", 0},                          // case counts
      {"[KEL-TOS] Thu Mar 05 09:05:03 1992", "Mar", 0},  // only "(" counts
      {"1992 (4", "1992", 4},
      {"SYSOP 12 SYSOP (2", "SYSOP", 2},
      {"SYSOP SYSOP (4", "SYSOP", 0},  // the count word is never the name
      {"SYSOP (-3 x SYSOP (+5", "SYSOP", 2},
      {"SYSOP (abc SYSOP ( SYSOP (--3 SYSOP (+-3", "SYSOP", 0},
      {"SYSOP (12abc SYSOP (5)", "SYSOP", 17},
      {"x SYSOP", "SYSOP", 0},  // the last word has no count word
      {"x SYSOP \r\n\t", "SYSOP", 0},
      {"SYSOP (99999999999999999999", "SYSOP", INT64_MAX},
      {"SYSOP (9223372036854775807 SYSOP (1", "SYSOP", INT64_MAX},
      {"SYSOP (-99999999999999999999 SYSOP (-1", "SYSOP", INT64_MIN},
      {"SYSOP (7\x1A SYSOP (8", "SYSOP", 7},
      {"SY\rSOP (7", "SYSOP", 7},
      {std::string(300, 'A') + " (5", a255, 0},  // a long word is no name
      {a255 + " (5", a255, 5},
      {std::string(300, 'A') + " (5", std::string(300, 'A'), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sum_in(c.report, c.name), c.sum)
        << kel_test::escaped(c.report.substr(0, 60)) << " / " << c.name.substr(0, 20);
}

TEST(SumArea, NameAndCountAtEveryOffsetAroundTheBlockBoundary) {
  // At kBlockSize - 12 with a two-byte gap, 2 + 5 + 2 + 3 bytes end the count right at the edge;
  // at kBlockSize + 1 the name and count lie wholly behind it.
  for (size_t before = kBlockSize - 12; before <= kBlockSize + 1; ++before) {
    for (const char* sep : {" ", "\r\n", "\t\t"}) {
      std::string report = std::string(before, 'p') + sep + "SYSOP" + sep + "(12" + sep +
                           "x SYSOPS (1 SYSOP (3";
      EXPECT_EQ(sum_in(report, "SYSOP"), 15) << "at " << before;
      EXPECT_EQ(sum_in(std::string(before, ' ') + "SYSOP", "SYSOP"), 0);
      // This is one long word that ends in SYSOP. Its part in the next block must not be taken for
      // a word of its own.
      EXPECT_EQ(sum_in(std::string(before, 'S') + "YSOP (4", "SYSOP"), 0);
    }
  }
}

TEST(SumArea, AgreesWithAWordListOnRandomReports) {
  std::mt19937 rng(1992);
  const std::vector<std::string> words = {"SYSOP", "(3", "(-2", "x", "SYSOPS", "(",
                                          "(9x", "OP", "SYS", "(12"};
  // A lone CR is no gap: it is dropped, so "SYS", CR, "OP" reads as SYSOP.
  const std::vector<std::string> gaps = {" ", "\r\n", "\t", "  ", "\r"};
  for (int round = 0; round < 6; ++round) {
    std::string report;
    while (report.size() < kBlockSize * (1 + round % 3) + 1000) {
      report += words[rng() % words.size()];
      report += gaps[rng() % gaps.size()];
    }
    for (const char* name : {"SYSOP", "OP", "SYS", "x", "(3"})
      EXPECT_EQ(sum_in(report, name), kel_test::reference_sum(report, name))
          << "round " << round << " name " << name;
  }
}

// Whole name lists summed in batches of every size, with the report and the
// list read in blocks of every size, the report from a file and from a pipe,
// against one word list pass per name.
// Names that stand as each other's count words and names listed twice are
// where one pass could go wrong; a budget whose table of the report's words
// fills midway, where the sums move to a table of the names.
TEST(SumNames, AgreesWithAPassPerName) {
  std::mt19937 rng(321);
  const std::vector<std::string> words = {"A", "B", "(3", "(-2", "(", "AB", "(1x", "(A", "B("};
  const std::vector<std::string> gaps = {" ", "\r\n", "\t", "\r"};
  const std::vector<std::string> names = {"A", "B", "AB", "(3", "(A", std::string(256, 'A')};
  for (int round = 0; round < 30; ++round) {
    std::string report, list;
    for (size_t n = rng() % 300; n > 0; --n)
      report += words[rng() % words.size()] + gaps[rng() % gaps.size()];
    for (size_t n = rng() % 12; n > 0; --n) list += names[rng() % names.size()] + " ";
    std::vector<std::pair<std::string, int64_t>> want, got;
    for (const auto& name : kel_test::reference_words(list))
      want.emplace_back(name.substr(0, kel::kWordMax), kel_test::reference_sum(report, name));
    for (auto& [name, sum] : want)
      if (name.size() == kel::kWordMax) name.clear();  // a name too long shows nothing
    for (size_t budget : {size_t{0}, size_t{120}, size_t{800}, kel::kNameBatchBudget}) {
      MemoryInput in_list(list), file(report);
      kel_test::PipeInput pipe(report);
      ASSERT_TRUE(in_list.ok && file.ok && pipe.ok);
      kel::DosInput& in_report = round % 2 ? pipe.in : file.in;
      in_list.in.block = 1 + rng() % 7;
      in_report.block = 1 + rng() % 30;
      got.clear();
      kel::sum_names(in_list.in, in_report, budget, [&](std::string_view name, int64_t sum) {
        got.emplace_back(std::string(name), sum);
      });
      EXPECT_EQ(got, want) << "round " << round << ", budget " << budget
                           << (round % 2 ? ", from a pipe" : "") << "\nreport:\n"
                           << kel_test::escaped(report) << "\nlist: " << list.substr(0, 80);
    }
  }
}

// A name listed again takes a slot of the list, not room of its own in the
// batch: a list that repeats a few names, however often, is summed in one
// pass, so a report from a pipe needs no temporary file.
TEST(SumNames, NamesListedAgainFitOneBatch) {
  std::string list, report = "SYSOP (3 FIDO (2\r\n";
  for (int i = 0; i < 200000; ++i) list += i % 2 ? "SYSOP\r\n" : "FIDO\r\n";
  MemoryInput in_list(list), in_report(report);
  ASSERT_TRUE(in_list.ok && in_report.ok);
  int64_t names = 0, total = 0;
  kel::sum_names(in_list.in, in_report.in, kel::kNameBatchBudget, [&](std::string_view, int64_t s) {
    ++names;
    total += s;
  });
  EXPECT_EQ(names, 200000);
  EXPECT_EQ(total, 100000 * 3 + 100000 * 2);
  EXPECT_EQ(in_report.in.passes, 1) << "passes over the report";
}

}  // namespace
