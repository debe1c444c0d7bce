// The pieces both tools build their bulletins and console lines from: colour
// sequences, the bullet, the area name field, area lines and title blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace kel {

// ANSI Select Graphic Rendition sequences used in the ANSI bulletins.
namespace sgr {
inline constexpr char kClearScreen[] = "\x1b[2J";
inline constexpr char kReset[] = "\x1b[0m";
inline constexpr char kRedOnCyan[] = "\x1b[0;0;46;31m";
inline constexpr char kBlackOnBlack[] = "\x1b[0;0;40;40m";
inline constexpr char kWhite[] = "\x1b[0;0;40;37m";
inline constexpr char kRed[] = "\x1b[0;0;40;31m";
inline constexpr char kGreen[] = "\x1b[0;0;40;32m";
inline constexpr char kYellow[] = "\x1b[0;0;40;33m";
inline constexpr char kCyan[] = "\x1b[0;0;40;36m";
inline constexpr char kBrightYellow[] = "\x1b[0;1;40;33m";
inline constexpr char kBrightYellowOnBlue[] = "\x1b[0;1;44;33m";
}  // namespace sgr

// Begins area lines, usage texts and messages: CP437's small black square and
// a blank.
inline constexpr std::string_view kBullet = "\xFE ";

// Width of the area name field.
inline constexpr size_t kNameWidth = 15;

// The area name field: name cut after 15 bytes or padded with blanks to 15.
// Every byte counts as a character, NUL included.
std::string area_field(std::string_view name);

// Colours of an area line in an ANSI bulletin.
struct AreaColours {
  const char* bullet;
  const char* name;
  const char* count;
};

// One area line: the bullet, the name field, a blank and "(<count> <what>)",
// ended by a line end; coloured when colours is given.
std::string area_line(std::string_view name, int64_t count,
                      std::string_view what, const AreaColours* colours);

// A text of `length` blanks with each piece written from its 1-based column.
std::string bar_text(size_t length,
                     std::initializer_list<std::pair<size_t, std::string_view>>
                         pieces);

// What a tool's title block says: its name, from a column of its own, and
// three notices.
struct TitleTexts {
  const char* name;
  size_t name_column;
  const char* notice1;   // after the divider of bar 1
  const char* notice2a;  // in front of the divider of bar 2
  const char* notice2b;  // after the divider of bar 2
};

// Bar 1 of a title block: the name, the version "v 1.02" from column 18, the
// divider from divider_column and notice1 one blank after it.
std::string title_bar1(const TitleTexts& t, size_t length,
                       size_t divider_column, std::string_view divider);

// Bar 2: notice2a from column 3, the divider from column 35 and notice2b one
// blank after it.
std::string title_bar2(const TitleTexts& t, size_t length,
                       std::string_view divider);

// The ANSI title block of a bulletin: two red-on-cyan bars, the first without
// a line end so that it runs on into the second on an 80-column screen.
std::string ansi_title(std::string_view text1, std::string_view text2);

}  // namespace kel
