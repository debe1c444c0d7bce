// The names kelsum is given: keltos shows 15 characters of a tag, and kelsum
// finds a name as the toss report shows it, so each name of names.cfg is cut
// to 15 characters, and given once.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dos_text.h"

namespace kel::day {

struct DailyNames {
  std::string text;  // one name a line, LF ends
  // Names that became one: the one given first, another, and what both show.
  struct Merge {
    std::string first, other, shown;
  };
  std::vector<Merge> merged;
};

// Reads the names of names.cfg, words of DOS text, in one pass.
DailyNames daily_names(DosInput& names_cfg);

}  // namespace kel::day
