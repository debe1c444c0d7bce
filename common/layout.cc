/*
 * Builds bulletin text as plain strings and keeps no state between calls. Area lines take their
 * padded name from area_field; bar_text lays out both title bars, and ansi_title puts colour
 * sequences around two finished texts.
 */
#include "layout.h"

#include <cassert>

namespace kel {

std::string area_field(std::string_view name) {
  std::string field(name.substr(0, kNameWidth));
  field.resize(kNameWidth, ' ');
  return field;
}

std::string area_line(std::string_view name, int64_t count,
                      std::string_view what, const AreaColours* colours) {
  std::string line;
  if (colours) line += colours->bullet;
  line += kBullet;
  // Colour sequences stay outside the name field, so they use up none of its 15 bytes.
  if (colours) line += colours->name;
  line += area_field(name);
  line += ' ';
  if (colours) line += colours->count;
  line += '(';
  line += std::to_string(count);
  line += ' ';
  line += what;
  line += ")\n";
  return line;
}

std::string bar_text(size_t length,
                     std::initializer_list<std::pair<size_t, std::string_view>>
                         pieces) {
  std::string text(length, ' ');
  for (const auto& [column, piece] : pieces) {
    assert(column >= 1 && column - 1 + piece.size() <= length);
    // Swaps equal lengths, so the bar keeps its size; column 3 is index 2, and a later piece
    // overwrites an earlier one.
    text.replace(column - 1, piece.size(), piece);
  }
  return text;
}

std::string title_bar1(const TitleTexts& t, size_t length,
                       size_t divider_column, std::string_view divider) {
  // A one-byte divider at column 26 puts notice1 at 28.
  return bar_text(length, {{t.name_column, t.name},
                           {18, "v 1.02"},
                           {divider_column, divider},
                           {divider_column + divider.size() + 1, t.notice1}});
}

std::string title_bar2(const TitleTexts& t, size_t length,
                       std::string_view divider) {
  return bar_text(length, {{3, t.notice2a},
                           {35, divider},
                           {35 + divider.size() + 1, t.notice2b}});
}

std::string ansi_title(std::string_view text1, std::string_view text2) {
  std::string block = sgr::kClearScreen;
  block += sgr::kRedOnCyan;
  block += text1;
  block += sgr::kReset;
  block += sgr::kRedOnCyan;
  block += text2;
  // This colour outlasts the block, so text after it must set its own to be seen.
  block += sgr::kBlackOnBlack;
  block += '\n';
  return block;
}

}  // namespace kel
