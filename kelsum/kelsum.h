// The daily summary tool: adds up, per area name, the counts that the toss
// report tool's ASCII bulletin holds, and rewrites two summary bulletins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dos_text.h"

namespace kel {

// Longest word that can equal an area name.
inline constexpr size_t kWordMax = 255;

// A word of the area list: its first 255 bytes, and whether it was longer.
struct Word {
  char text[kWordMax];
  size_t len = 0;
  bool too_long = false;
  std::string_view view() const { return {text, len}; }
};

// Reads the next word of in; returns false when the data ends before one.
// A word longer than 255 bytes is still one word, marked too long.
bool read_word(DosInput& in, Word& word);

// Adds up the counts that follow name as a word in the report: each count
// word that begins with "(" adds the number behind that character. Reads the
// report from where it stands to its end; a name marked too long matches
// nothing.
int64_t sum_area(DosInput& report, const Word& name);

// Runs the tool on its command line; returns the exit status.
int kelsum_main(int argc, char** argv);

}  // namespace kel
