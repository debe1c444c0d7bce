// Where a board's message bases are: CONFIG/bases.cfg, which names the
// tosser's own configuration (crashmail's prefs or a fidoconfig) or lists
// the bases itself, and the board's own addresses, which tell its own
// messages from those that came from outside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fido_address.h"

namespace kel::day {

enum class BaseFormat { kJam, kSquish, kMsg };

// "jam", "squish" or "msg".
const char* format_name(BaseFormat f);

struct AreaBase {
  std::string tag;   // as the tosser names the area
  BaseFormat format = BaseFormat::kJam;
  std::string path;  // JAM and Squish: the base without its extension; *.MSG: the folder
  // Where the area was named, for messages: a file and its line, from 1.
  std::string file;
  uint64_t line = 0;
};

struct BasesConfig {
  // Each area with a base, in the order the configuration names them; a
  // tag comes once, and so does a path.
  std::vector<AreaBase> areas;
  std::vector<FidoAddress> akas;  // the board's own addresses
  std::string source;             // "crashmail", "fidoconfig" or "bases.cfg"
};

// Reads CONFIG/bases.cfg and what it names. Returns "" when it is good,
// else one line that says what is wrong, naming the file and the line.
std::string read_bases_config(const std::string& path, BasesConfig& config);

}  // namespace kel::day
