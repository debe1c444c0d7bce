// kelfeed's spool past the tags it numbers: more distinct tags than it
// numbers, tags long enough to fill its room for them, and counts of every
// size, all written back in the order they came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelfeed.h"
#include "tool_run.h"

namespace {

using kel_test::RunOptions;
using kel_test::TempDir;

TEST(KelfeedSpool, TagsPastTheNumberedOnesComeBackInOrder) {
  struct Case {
    const char* what;
    size_t tags, length;
  } cases[] = {
      {"more tags than it numbers", 5000, 6},
      {"tags whose bytes fill its room for numbered ones", 600, 250},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string log, want;
    for (size_t round = 0; round < 3; ++round) {
      for (size_t i = 0; i < c.tags; ++i) {
        std::string tag = std::to_string(i) + "_";
        tag += std::string(c.length - tag.size(), 'T');
        // Counts of one, which the record leaves out, and counts that take
        // one, two and three bytes.
        const size_t count = i == 3 && round == 1 ? 20000 : i % 10 == 0 ? 300 : 1 + i % 2;
        log += "Area " + tag + " -- " + std::to_string(count) + " messages\r\n";
        for (size_t k = 0; k < count; ++k) want += kel::key_of(tag) + "\r\n";
      }
    }
    kel_test::write_file(dir / "log", log);
    RunOptions options;
    options.fixed_clock = false;
    options.stdin_path = dir / "log";
    auto r = kel_test::run_tool(KELFEED_EXE, {"Area {tag} -- {count} messages"}, dir.path,
                                options);
    ASSERT_EQ(r.status, 0) << c.what;
    const std::string& out = r.out;
    size_t at = 0;
    while (at < out.size() && at < want.size() && out[at] == want[at]) ++at;
    EXPECT_EQ(at, want.size()) << c.what << ": differs at byte " << at << " of " << want.size()
                               << ", got " << out.size() << " bytes:\n"
                               << kel_test::escaped(out.substr(at > 40 ? at - 40 : 0, 80));
    EXPECT_EQ(out.size(), want.size()) << c.what;
  }
}

}  // namespace
