// The batch of tags at the edge of its byte classes: tags that hold nearly
// every byte there is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_input.h"
#include "reference.h"
#include "tag_batch.h"
#include "tool_run.h"

using kel_test::MemoryInput;

namespace {

// The first n of the 253 bytes a tag can hold (all but LF, CR and Ctrl-Z),
// in an order that mixes high and low bytes and begins with the bullet.
std::string tag_bytes(size_t n) {
  std::string bytes;
  for (unsigned c = 0xFE; bytes.size() < n; c = (c + 101) & 0xFF)
    if (c != '\n' && c != '\r' && c != 0x1A) bytes += static_cast<char>(c);
  return bytes;
}

// A line for every byte a tag can hold, the long tag, the long tag but for
// its last byte, and the long tag split by a CR, which a reader drops.
std::string log_for(const std::string& long_tag) {
  std::string log;
  for (char c : tag_bytes(253)) log += std::string(1, c) + "\r\n";
  log += "<" + long_tag + ">\r\n";
  log += long_tag.substr(0, long_tag.size() - 1) + "\r\n";
  log += long_tag.substr(0, 100) + "\r" + long_tag.substr(100);  // no line end
  return log;
}

// The automaton has three classes of its own besides one per distinct tag
// byte; 253 distinct bytes make the full 256.
TEST(TagBatch, EveryByteClassUpToTheLast) {
  for (size_t classes : {200, 252, 253, 256}) {
    const std::string bytes = tag_bytes(classes - 3);
    const std::string log = log_for(bytes);
    for (bool one_tag : {true, false}) {
      std::vector<std::string> tags;
      if (one_tag) {
        tags.push_back(bytes);
      } else {
        for (char c : bytes) tags.emplace_back(1, c);
      }
      std::vector<int64_t> want;
      for (const auto& tag : tags) want.push_back(kel_test::reference_count(log, tag));

      MemoryInput in(log);
      ASSERT_TRUE(in.ok);
      for (size_t block : {kel::kBlockSize, size_t{7}}) {
        in.in.block = block;
        kel::TagBatch batch;
        for (const auto& tag : tags) ASSERT_TRUE(batch.add(tag)) << classes << " classes";
        std::vector<int64_t> got;
        kel::begin_pass(in.in, true);
        batch.count(in.in, got);
        EXPECT_EQ(got, want) << classes << " classes, "
                             << (one_tag ? "one tag of all bytes" : "one tag per byte")
                             << ", block " << block;
      }
    }
  }
}

TEST(TagBatch, ToolTakesATagOfEveryByte) {
  using kel_test::RunOptions;
  kel_test::TempDir dir;
  kel_test::write_file(dir / "toss.log", "");
  kel_test::write_file(dir / "all.cfg", tag_bytes(253) + "\r\n");
  kel_test::write_file(dir / "plain.cfg", "SYSOP\r\n");
  auto all = kel_test::run_tool(KELTOS_EXE, {"toss.log", "a.ans", "a.asc", "all.cfg"},
                                dir.path, RunOptions{});
  auto plain = kel_test::run_tool(
      KELTOS_EXE, {"toss.log", "p.ans", "p.asc", "plain.cfg"}, dir.path, RunOptions{});
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(plain.out.rfind(kel_test::kKeltosBanner, 0), 0u) << kel_test::escaped(plain.out);
  EXPECT_EQ(all.status, 0);
  EXPECT_TRUE(kel_test::same_bytes(plain.out, all.out));  // the banner alone
  ASSERT_TRUE(kel_test::exists(dir / "a.ans") && kel_test::exists(dir / "a.asc"));
  // Without mail both bulletins hold their title block alone.
  EXPECT_TRUE(kel_test::same_bytes(kel_test::read_file(dir / "p.ans"),
                                   kel_test::read_file(dir / "a.ans")));
  EXPECT_TRUE(kel_test::same_bytes(kel_test::read_file(dir / "p.asc"),
                                   kel_test::read_file(dir / "a.asc")));
}

}  // namespace

// A large hub's area list, in the benchmark's shapes: a stem, a tail and a
// number, many sharing a prefix. All of them fit one batch, which the README
// promises, and count as a tag alone does.
TEST(TagBatch, TwentyThousandTagsInOneBatch) {
  const char* const stems[] = {"FIDO", "NET", "SYS", "TECH", "ASM", "BBS", "DOS", "MODEM",
                               "HAM", "PC", "AMIGA", "ATARI", "LINUX", "C", "PASCAL",
                               "BASIC", "GAMES", "SCIFI", "NEWS", "ADS"};
  const char* const tails[] = {"", "_ECHO", "NEWS", "_CHAT", "_HELP",
                               "_SALE", "_DEV", "_Q", "_NET", "_R"};
  std::vector<std::string> tags;
  for (int number = 1; tags.size() < 20000; ++number)
    for (const char* stem : stems)
      for (const char* tail : tails)
        if (tags.size() < 20000) tags.push_back(stem + std::string(tail) + std::to_string(number));
  kel::TagBatch batch;
  for (const auto& tag : tags) ASSERT_TRUE(batch.add(tag)) << tags.size() << " tags";
  // Each tag of a line, and one that is only a prefix of the list's.
  std::string log;
  for (size_t i = 0; i < tags.size(); i += 37) log += "tossed to " + tags[i] + "\r\n";
  log += "Area NET_ECH, FIDO_ECHO1, from 2:201/329\r\n";
  MemoryInput in(log);
  ASSERT_TRUE(in.ok);
  std::vector<int64_t> got;
  kel::begin_pass(in.in, true);
  batch.count(in.in, got);
  for (size_t t = 0; t < tags.size(); t += 7)
    ASSERT_EQ(got[t], kel_test::reference_count(log, tags[t])) << tags[t];
}

// The walk lets go of the batch's trie: a batch counted again, or added to
// after a count, must count as a fresh one does.
TEST(TagBatch, CountsAgainAndTakesMoreAfterACount) {
  const std::string log = "tossed to NET_ECHO\r\nArea FIDO, NET\r\nFIDONET\r\n";
  MemoryInput in(log);
  ASSERT_TRUE(in.ok);
  kel::TagBatch batch;
  ASSERT_TRUE(batch.add("NET") && batch.add("FIDO"));
  std::vector<int64_t> got;
  for (int pass = 0; pass < 2; ++pass) {
    kel::begin_pass(in.in, true);
    batch.count(in.in, got);
    EXPECT_EQ(got, (std::vector<int64_t>{3, 2})) << "pass " << pass;
  }
  ASSERT_TRUE(batch.add("ECHO"));
  kel::begin_pass(in.in, true);
  batch.count(in.in, got);
  EXPECT_EQ(got, (std::vector<int64_t>{3, 2, 1}));
}
