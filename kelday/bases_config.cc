// TEMPORARY stub (not committed): the plain form only.
#include "bases_config.h"

#include <fstream>
#include <iomanip>
#include <sstream>

namespace kel::day {
const char* format_name(BaseFormat f) {
  return f == BaseFormat::kJam ? "jam" : f == BaseFormat::kSquish ? "squish" : "msg";
}
static std::string read_crashmail(const std::string& path, BasesConfig& config) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  config.source = "crashmail";
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string key;
    w >> key;
    if (key == "AKA") {
      std::string a;
      w >> a;
      FidoAddress f;
      if (parse_fido_address(a, f)) config.akas.push_back(f);
    } else if (key == "AREA" || key == "NETMAIL") {
      std::string tag, aka, fmt, p;
      w >> std::quoted(tag) >> aka >> fmt >> std::quoted(p);
      if (tag.rfind("DEFAULT", 0) == 0 || p.empty()) continue;
      AreaBase a;
      a.tag = tag;
      a.format = fmt == "JAM" ? BaseFormat::kJam : BaseFormat::kMsg;
      a.path = p;
      config.areas.push_back(a);
    }
  }
  return "";
}

std::string read_bases_config(const std::string& path, BasesConfig& config) {
  {
    std::ifstream in(path, std::ios::binary);
    std::string l;
    std::getline(in, l);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.rfind("crashmail ", 0) == 0) return read_crashmail(l.substr(10), config);
  }
  std::ifstream in(path, std::ios::binary);
  std::string line;
  uint64_t n = 0;
  config.source = "bases.cfg";
  while (std::getline(in, line)) {
    ++n;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::istringstream w(line);
    std::string tag, fmt;
    w >> tag >> fmt;
    if (tag == "address") {
      std::istringstream ws(line.substr(8));
      std::string a;
      while (ws >> a) {
        FidoAddress f;
        if (!parse_fido_address(a, f)) return path + ":" + std::to_string(n) + ": bad address";
        config.akas.push_back(f);
      }
      continue;
    }
    std::string rest;
    std::getline(w >> std::ws, rest);
    AreaBase a;
    a.tag = tag;
    a.format = fmt == "jam" ? BaseFormat::kJam : fmt == "squish" ? BaseFormat::kSquish : BaseFormat::kMsg;
    a.path = rest;
    a.file = path;
    a.line = n;
    config.areas.push_back(a);
  }
  return "";
}
}  // namespace kel::day
