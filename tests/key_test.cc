// Unit tests of the key of a tag: which tags have one, what it is, and that
// keltos's tally counts it exactly.
#include "key.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "layout.h"
#include "keltos.h"
#include "memory_input.h"

namespace {

TEST(Key, Tags) {
  using kel::TagCheck;
  const struct {
    std::string tag;
    TagCheck check;
  } cases[] = {
      {"FIDO", TagCheck::kGood},
      {"\xFE\x7F\xFF", TagCheck::kGood},
      {std::string(255, 'A'), TagCheck::kGood},
      {"", TagCheck::kEmpty},
      {std::string(256, 'A'), TagCheck::kTooLong},
      {"FIDO SYSOP", TagCheck::kBadByte},
      {"FIDO\tSYSOP", TagCheck::kBadByte},
      {"FIDO|4|", TagCheck::kBadByte},
      {std::string("A\0B", 3), TagCheck::kBadByte},
      {"A\x1B[2J", TagCheck::kBadByte},
      {"A\x1F", TagCheck::kBadByte},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kel::check_tag(c.tag), c.check) << c.tag;
  EXPECT_EQ(kel::key_of("FIDO"), "FIDO           |4|");
  EXPECT_EQ(kel::key_of("X_LONG_AREA_NAME"), "X_LONG_AREA_NAME|16|");
}

// Tags whose plain forms lie inside one another in every way there is.
const std::vector<std::string> kTrickyTags = {
    "FIDO",          "FIDO_SYSOP",         "FIDONEWS",          "SYSOP",
    "ADS",           "BBS_ADS",            "X_LONG_AREA_NAME",  "AX_LONG_AREA_NAME",
    "LONG_AREA_NAME", "LONG_AREA_NAME_1",  "LONG_AREA_NAME_10", "LONG_AREA_NAME_2",
    "FIDO_SYSOP_LONG", "FIDO_SYSOP_LONG2", "1",                  "11",
    "A",             std::string(15, 'A'), std::string(16, 'A'), std::string(26, 'A'),
    "4",             "16",                 "A1",                 "FIDO____",
};

TEST(Key, NoKeyLiesInsideAnotherTagsKey) {
  for (const auto& a : kTrickyTags) {
    const std::string key = kel::key_of(a);
    EXPECT_EQ(key.substr(0, 15), kel::area_field(a)) << a;
    for (const auto& b : kTrickyTags)
      EXPECT_EQ(kel::key_of(b).find(key) != std::string::npos, a == b)
          << "key of " << a << " in key of " << b;
  }
}

TEST(Key, KeltosCountsEveryTrickyTagExactly) {
  // Each tag gets a count of its own; the log holds the keyed lines of all,
  // and keltos tallies the keyed list over it.
  std::string log, list;
  std::map<std::string, int64_t> want;
  int64_t count = 1;
  for (const auto& tag : kTrickyTags) {
    want[kel::key_of(tag)] = count;
    for (int64_t i = 0; i < count; ++i) log += kel::key_of(tag) + "\r\n";
    list += kel::key_of(tag) + "\r\n";
    count = count * 3 % 17 + 1;
  }
  kel_test::MemoryInput areas(list), in(log);
  ASSERT_TRUE(areas.ok && in.ok);
  std::map<std::string, int64_t> got;
  kel::tally_tags(areas.in, in.in, 1 << 20, [&](std::string_view key, int64_t n) {
    got[std::string(key)] = n;
  });
  EXPECT_EQ(got, want);
}

}  // namespace
