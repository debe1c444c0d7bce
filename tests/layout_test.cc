/*
 * Pins the exact bytes of an area's report line, first its fifteen-byte name field alone, then
 * whole lines with and without colours.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "layout.h"
#include "tool_run.h"

using kel_test::same_bytes;

namespace {

TEST(AreaField, CutsOrPadsToFifteen) {
  struct Case {
    // Strings, not char pointers, so that the name with a NUL keeps the B behind it.
    std::string name, field;
  } cases[] = {
      {"SYSOP", "SYSOP          "},
      {"", "               "},
      {"EXACTLYFIFTEEN!", "EXACTLYFIFTEEN!"},
      {"SIXTEEN_CHARS_XX", "SIXTEEN_CHARS_X"},
      {std::string("A\0B", 3), std::string("A\0B            ", 15)},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(same_bytes(c.field, kel::area_field(c.name)));
}

TEST(AreaLine, PlainAndColoured) {
  const kel::AreaColours colours = {"<b>", "<n>", "<c>"};
  // SYSOP gets ten blanks to reach fifteen, then one more before the parenthesis.
  EXPECT_TRUE(same_bytes("\xFE SYSOP           (12 message(s) tossed)\n",
                         kel::area_line("SYSOP", 12, "message(s) tossed", nullptr)));
  // The colour strings add no padding: NET still has 12 + 1 blanks, all before the count's colour.
  EXPECT_TRUE(same_bytes("<b>\xFE <n>NET             <c>(-3 x)\n",
                         kel::area_line("NET", -3, "x", &colours)));
  EXPECT_TRUE(same_bytes("\xFE A               (9223372036854775807 x)\n",
                         kel::area_line("A", INT64_MAX, "x", nullptr)));
}

}  // namespace
