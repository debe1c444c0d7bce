#include "names.h"

#include <map>

#include "dos_text.h"
#include "layout.h"

namespace kel::day {

DailyNames daily_names(DosInput& names_cfg) {
  DailyNames names;
  std::map<std::string, std::string> first;  // by what the report shows
  begin_pass(names_cfg, false);
  Word word;
  while (read_word(names_cfg, word)) {
    const std::string name(word.view());
    const std::string shown = name.substr(0, kNameWidth);
    auto [at, is_new] = first.emplace(shown, name);
    if (is_new) {
      names.text += shown + "\n";
    } else if (at->second != name) {
      // A name listed again would be summed and counted again; two that
      // become one are summed as one, and the sysop is told.
      names.merged.push_back({at->second, name, shown});
    }
  }
  return names;
}

}  // namespace kel::day
