// bases.cfg and the tosser's configuration it names, read as the tosser
// itself reads them. A tosser adds areas while it tosses, so they are read
// on every run: each line, file and list has a bound, and whatever would
// make the tosser read a line otherwise than it stands (a conditional, a
// command, a variable that is not there) is refused, never guessed at.
#include "bases_config.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "board.h"
#include "dos_text.h"
#include "key.h"
#include "platform.h"
#include "text.h"

namespace kel::day {

namespace {

constexpr size_t kLineMax = 16384;
// crashmail reads a line in pieces of 3999 bytes, its CR LF among them.
constexpr size_t kCrashmailLineMax = 3997;
// crashmail keeps 79 bytes of a tag and of a path, and drops the rest.
constexpr size_t kCrashmailField = 79;
constexpr int kIncludeDepth = 8;
constexpr size_t kAreasMax = 65536;
constexpr size_t kAkasMax = 1024;
constexpr size_t kVariablesMax = 1024;
constexpr size_t kNone = std::string::npos;

#ifdef _WIN32
constexpr char kPathDelim = '\\';
constexpr bool kFoldPaths = true;  // one file, whatever the case of its name
#else
constexpr char kPathDelim = '/';
constexpr bool kFoldPaths = false;
#endif

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Both tossers take their keywords and tags in any case of ASCII letters.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool begins(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && same_text(s.substr(0, prefix.size()), prefix);
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string at(const std::string& file, uint64_t line) {
  return file + ":" + std::to_string(line) + ": ";
}

bool has_control(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool rooted(std::string_view path) {
#ifdef _WIN32
  return !path.empty() &&
         (path[0] == '/' || path[0] == '\\' || (path.size() > 1 && path[1] == ':'));
#else
  return !path.empty() && path[0] == '/';
#endif
}

// A path as seen from the root: a relative one is taken from the folder of
// the file that names it, wherever the run starts.
std::string in_full(std::string_view path, const std::string& file) {
  if (rooted(path)) return std::string(path);
  while (path.size() > 2 && path.substr(0, 2) == "./") path.remove_prefix(2);
  return folder_of(file) + std::string(path);
}

// A configuration file being read, line by line.
struct Source {
  std::string path;  // in full
  DosInput in;
  uint64_t line = 0;  // the last line read, from 1
};

// Opens a file that `by` ("FILE:LINE: ", or "") names. Only a plain file is
// read: a FIFO or a device in its place could keep the run waiting.
std::string open_source(Source& s, const std::string& path, const std::string& by,
                        bool dos_text) {
  s.path = path;
  if (!name_taken(path)) return by + "cannot find " + quoted(path);
  if (!plain_file(path.c_str())) return by + quoted(path) + " is no plain file";
  if (!open_input(s.in, s.path.c_str(), "kelday: cannot read %s\n") || !s.in.info.regular)
    return by + "cannot read " + quoted(path);
  // The tossers read a Ctrl-Z as a byte of its line, not as the end.
  s.in.ctrl_z_ends = dos_text;
  begin_pass(s.in, false);
  return "";
}

// Reads the next line of s, without its line end, keeping at most max
// bytes. False at the end, or with `wrong` set for a line that is longer or
// holds a NUL, which C readers take for its end.
bool next_line(Source& s, std::string& line, size_t max, std::string& wrong) {
  line.clear();
  const auto too_long = [&](uint64_t number) {
    wrong = at(s.path, number) + "the line is longer than " + std::to_string(max) + " bytes";
    return false;
  };
  bool any = false;
  for (bool ended = false; !ended;) {
    const char* p = s.in.data + s.in.pos;
    const size_t avail = s.in.len - s.in.pos;
    const char* lf = static_cast<const char*>(memchr(p, '\n', avail));
    const size_t n = lf ? static_cast<size_t>(lf - p) : avail;
    // One more byte for the CR of a CR LF.
    if (line.size() + n > max + 1) return too_long(s.line + 1);
    line.append(p, n);
    s.in.pos += n;
    if (lf) {
      ++s.in.pos;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ended = true;
    } else {
      any = any || n > 0;
      if (!fill(s.in, 0)) {
        if (s.in.error) {
          wrong = "cannot read " + quoted(s.path);
          return false;
        }
        if (!any) return false;
        ended = true;
      }
    }
  }
  ++s.line;
  if (line.size() > max) return too_long(s.line);
  if (memchr(line.data(), '\0', line.size())) {
    wrong = at(s.path, s.line) + "the line holds a NUL byte";
    return false;
  }
  return true;
}

// The words of text between blanks and tabs, as fidoconfig splits a line.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while ((i = text.find_first_not_of(" \t", i)) != kNone) {
    const size_t end = std::min(text.find_first_of(" \t", i), text.size());
    words.push_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

// An area as a configuration names it, before the checks of the whole.
struct Candidate {
  AreaBase area;
  bool base = true;    // false: pass-through, no base of its own
  bool tossed = true;  // false: the tosser never tosses into it
};

class Areas {
 public:
  explicit Areas(BasesConfig& config) : config_(config) {}

  // A tosser adds areas as it tosses, their tags and paths taken from other
  // systems' packets: one that no key can name, or whose path holds a
  // control byte, is left out rather than stopping every report after it.
  // The bulletins could not show it anyway.
  bool tosser_adds = false;

  std::string aka(std::string_view text, const std::string& where) {
    FidoAddress a;
    if (!parse_fido_address(text, a))
      return where + quoted(std::string(text)) + " is no FidoNet address";
    if (std::find(config_.akas.begin(), config_.akas.end(), a) != config_.akas.end()) return "";
    if (config_.akas.size() == kAkasMax)
      return where + "more than " + std::to_string(kAkasMax) + " addresses";
    config_.akas.push_back(a);
    return "";
  }

  bool is_aka(const FidoAddress& a) const {
    return std::find(config_.akas.begin(), config_.akas.end(), a) != config_.akas.end();
  }
  bool no_aka() const { return config_.akas.empty(); }

  // An area with a base at `path` as its file names it, or with none.
  std::string add(std::string_view tag, BaseFormat format, bool base, std::string_view path,
                  const Source& s, uint64_t line) {
    if (list.size() == kAreasMax)
      return at(s.path, line) + "more than " + std::to_string(kAreasMax) + " areas";
    Candidate c;
    c.area.tag = tag;
    c.area.format = format;
    c.area.file = s.path;
    c.area.line = line;
    c.base = base;
    if (base) {
      if (path.empty()) return at(s.path, line) + "the area " + c.area.tag + " names no path";
      if (has_control(path) && tosser_adds) return "";
      if (has_control(path)) return at(s.path, line) + "the path holds a control byte";
      c.area.path = in_full(path, s.path);
    }
    list.push_back(std::move(c));
    return "";
  }

  // Checks the areas as a whole and hands out those the tosser tosses
  // into. In a list of the sysop's own, a tag that comes again and two
  // areas with one base, which would count it twice, are refused; in a
  // tosser's configuration, which the tosser adds to from other systems'
  // packets, the first of them stands and the others are left out.
  std::string finish(bool first_tag_wins, bool fold_paths, const std::string& file) {
    if (config_.akas.empty()) return file + " names no address of the board";
    std::unordered_map<std::string, size_t> tags, paths;
    for (size_t i = 0; i < list.size(); ++i) {
      const AreaBase& a = list[i].area;
      const auto tag = tags.emplace(lowered(a.tag), i);
      if (!tag.second) {
        if (first_tag_wins || tosser_adds) continue;
        const AreaBase& first = list[tag.first->second].area;
        return at(a.file, a.line) + "the area " + a.tag + " comes again, first in " + first.file +
               ":" + std::to_string(first.line);
      }
      if (!list[i].base || !list[i].tossed) continue;
      if (tosser_adds && check_tag(a.tag) != TagCheck::kGood) continue;
      std::string key = a.path;
      while (key.size() > 1 && (key.back() == '/' || key.back() == kPathDelim)) key.pop_back();
      if (fold_paths || kFoldPaths) key = lowered(key);
      const auto path = paths.emplace(std::move(key), i);
      if (!path.second) {
        // Tossers give an area they add a path made of its tag, and two
        // tags can make one path: that base counts once, under the first.
        if (tosser_adds) continue;
        const AreaBase& first = list[path.first->second].area;
        return at(a.file, a.line) + "the areas " + first.tag + " (" + first.file + ":" +
               std::to_string(first.line) + ") and " + a.tag + " have one base, " +
               quoted(a.path);
      }
      switch (check_tag(a.tag)) {
        case TagCheck::kGood:
          break;
        case TagCheck::kEmpty:
          return at(a.file, a.line) + "the area has an empty tag";
        case TagCheck::kTooLong:
          return at(a.file, a.line) + "the tag is longer than " + std::to_string(kMaxTag) +
                 " bytes";
        case TagCheck::kBadByte:
          return at(a.file, a.line) + "the tag holds a blank, a '|' or a control byte";
      }
      config_.areas.push_back(a);
    }
    return "";
  }

  std::vector<Candidate> list;

 private:
  BasesConfig& config_;
};

// --- crashmail's prefs ---

// The next word of a prefs line from pos, as crashmail takes it: blanks
// part words, a word in quotes may hold blanks, and a backslash takes the
// byte after it as it stands. False when the line has none.
bool crashmail_word(const std::string& line, size_t& pos, std::string& word) {
  word.clear();
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  const bool in_quotes = pos < line.size() && line[pos] == '"';
  if (in_quotes) ++pos;
  while (pos < line.size()) {
    const char c = line[pos];
    if (in_quotes ? c == '"' : c == ' ' || c == '\t') break;
    if (c == '\\' && pos + 1 < line.size()) ++pos;
    word += line[pos++];
  }
  if (pos < line.size()) ++pos;  // the blank or quote that ended it
  return !word.empty() || in_quotes;
}

std::string read_crashmail(const std::string& prefs, const std::string& by, BasesConfig& config) {
  Source s;
  std::string wrong = open_source(s, prefs, by, false);
  if (!wrong.empty()) return wrong;
  Areas areas(config);
  areas.tosser_adds = true;
  std::string line, word, tag, aka, format, path;
  bool any_area = false;
  size_t last = kNone;  // the last area, kNone for a template
  while (next_line(s, line, kCrashmailLineMax, wrong)) {
    size_t pos = 0;
    if (!crashmail_word(line, pos, word) || word.empty() || word[0] == ';') continue;
    const std::string where = at(s.path, s.line);
    const bool area = same_text(word, "AREA"), netmail = same_text(word, "NETMAIL"),
               local = same_text(word, "LOCALAREA");
    if (same_text(word, "AKA")) {
      if (!crashmail_word(line, pos, word)) return where + "the AKA line names no address";
      wrong = areas.aka(word, where);
    } else if (area || netmail || local) {
      if (!crashmail_word(line, pos, tag) || !crashmail_word(line, pos, aka))
        return where + "the area line names no tag and AKA";
      FidoAddress a;
      if (!parse_fido_address(aka, a)) return where + quoted(aka) + " is no FidoNet address";
      if (!areas.is_aka(a)) return where + "the area's AKA " + aka + " is no AKA above it";
      // Without a base format and a path the area is passed through.
      const bool base = crashmail_word(line, pos, format);
      BaseFormat f = BaseFormat::kJam;
      path.clear();
      if (base) {
        if (same_text(format, "MSG"))
          f = BaseFormat::kMsg;
        else if (!same_text(format, "JAM"))
          return where + "crashmail has no message base format " + quoted(format);
        if (!crashmail_word(line, pos, path)) return where + "the area names no path";
      }
      if ((netmail || local) && !base) return where + "a " + word + " area cannot be passed through";
      if (area && same_text(tag, "BAD") && path.empty())
        return where + "the BAD area cannot be passed through";
      any_area = true;
      // AUTOADD copies DEFAULT and DEFAULT_<groups> to make new areas.
      if (area && (same_text(tag, "DEFAULT") || begins(tag, "DEFAULT_"))) {
        last = kNone;
        continue;
      }
      // The base is where crashmail's cut path leads, and its area has the
      // cut tag.
      if (tag.size() > kCrashmailField) tag.resize(kCrashmailField);
      if (path.size() > kCrashmailField) path.resize(kCrashmailField);
      wrong = areas.add(tag, f, base, path, s, s.line);
      last = areas.list.size() - 1;
    } else if (same_text(word, "UNCONFIRMED")) {
      // crashmail puts the messages of an area that is not confirmed in BAD.
      if (!any_area) return where + "UNCONFIRMED comes before any area";
      if (last != kNone) areas.list[last].tossed = false;
    }
    if (!wrong.empty()) return wrong;
  }
  if (!wrong.empty()) return wrong;
  return areas.finish(true, true, s.path);
}

// --- fidoconfig ---

class Fidoconfig {
 public:
  Fidoconfig(BasesConfig& config, const std::string& file) : areas_(config) {
    areas_.tosser_adds = true;
    // What fidoconfig and hpt set before they read the first line.
#ifdef _WIN32
    set_variable("OS", "WIN");
#else
    set_variable("OS", "UNIX");
#endif
    for (const char* escape : {"[", "`", "\"", "'", "#"}) set_variable(escape, escape);
    set_variable("module", "hpt");
    set_variable("configdir", folder_of(file));
  }

  std::string read(const std::string& path, const std::string& by, int depth) {
    Source s;
    std::string wrong = open_source(s, path, by, false);
    if (!wrong.empty()) return wrong;
    for (const FileInfo& f : read_)
      if (same_file(f, s.in.info))
        return by + quoted(path) + " is read a second time: fidoconfig reads each file once";
    read_.push_back(s.in.info);
    std::string text, more;
    while (next_line(s, text, kLineMax, wrong)) {
      const uint64_t first = s.line;
      // A line that ends in a blank and a backslash goes on in the next.
      while (text.size() >= 2 && text.back() == '\\' && text[text.size() - 2] == ' ') {
        text.pop_back();
        if (!next_line(s, more, kLineMax, wrong))
          return wrong.empty() ? at(s.path, first) + "the line goes on past the end of the file"
                               : wrong;
        if (text.size() + more.size() > kLineMax)
          return at(s.path, first) + "the line with the lines it goes on in is longer than " +
                 std::to_string(kLineMax) + " bytes";
        text += more;
      }
      wrong = line(text, s, first, depth);
      if (!wrong.empty()) return wrong;
    }
    return wrong;
  }

  std::string finish(const std::string& file) { return areas_.finish(false, false, file); }

 private:
  enum class Base { kUnset, kSquish, kJam, kMsg, kPassthrough };
  enum class Kind { kEcho, kNetmail, kLocal, kBad, kDupe };

  std::string line(const std::string& text, Source& s, uint64_t number, int depth) {
    std::string_view str = text;
    while (!str.empty() && is_space(str.front())) str.remove_prefix(1);
    str = without_comment(str);
    if (str.empty()) return "";
    const std::string where = at(s.path, number);
    const std::string_view first = str.substr(0, std::min(str.find_first_of(" \t"), str.size()));
    if (begins(first, "if") || begins(first, "else") || begins(first, "elif") ||
        begins(first, "endif"))
      return where + "kelday follows no conditional of fidoconfig (" + std::string(first) + ")";
    if (begins(str, "set ")) return set(str, where);
    if (begins(str, "include")) return include(str, where, s, depth);
    if (begins(str, "commentchar") && str.size() > 11 && is_space(str[11])) {
      comment_char(str.substr(11));
      return "";
    }
    std::string e;
    std::string wrong = expand(str, where, e);
    if (!wrong.empty()) return wrong;
    const std::vector<std::string_view> w = words_of(e);
    std::string keyword = w.empty() ? "" : lowered(w[0]);
    // fidoconfig reads an unknown keyword after "areafix" or "filefix" as
    // the keyword that follows.
    if ((begins(keyword, "areafix") || begins(keyword, "filefix")) && !ours(keyword))
      keyword.erase(0, 7);
    // An unset variable stands for nothing, as fidoconfig reads it: hpt
    // writes the tag of an area it creates, "[" and "]" included, into the
    // lines it adds.
    if (w.empty()) return "";
    if (keyword == "address") {
      if (w.size() < 2) return where + "the Address line names no address";
      return areas_.aka(w[1], where);
    }
    if (keyword == "echoarea") return area(w, Kind::kEcho, s, number, where);
    if (keyword == "netmailarea" || keyword == "netarea")
      return area(w, Kind::kNetmail, s, number, where);
    if (keyword == "localarea") return area(w, Kind::kLocal, s, number, where);
    if (keyword == "badarea") return area(w, Kind::kBad, s, number, where);
    if (keyword == "dupearea") return area(w, Kind::kDupe, s, number, where);
    if (keyword == "echoareadefaults") {
      // fidoconfig's own default for areas when EchoAreaDefaults names none.
      defaults_ = Base::kMsg;
      if (w.size() < 2 || begins(w[1], "off")) return "";
      size_t i = 1;
      return options(w, i, defaults_, true, where);
    }
    if (keyword == "areagroup" || keyword == "areagroupdefaults")
      return where + "kelday follows no area group of fidoconfig (" + std::string(w[0]) + ")";
    return "";
  }

  static bool ours(const std::string& keyword) {
    for (const char* k : {"address", "echoarea", "netmailarea", "netarea", "localarea", "badarea",
                          "dupearea", "echoareadefaults", "areagroup", "areagroupdefaults"})
      if (keyword == k) return true;
    return false;
  }

  // The line without its comment: from a comment character at its start,
  // or from a blank before one that a blank or the line's end follows.
  std::string_view without_comment(std::string_view str) const {
    if (str.empty()) return str;
    if (str[0] == comment_) return {};
    for (size_t i = 1; i < str.size(); ++i)
      if (str[i] == comment_ && (str[i - 1] == ' ' || str[i - 1] == '\t') &&
          (i + 1 == str.size() || is_space(str[i + 1]))) {
        str = str.substr(0, i - 1);
        break;
      }
    while (!str.empty() && is_space(str.back())) str.remove_suffix(1);
    return str;
  }

  // Replaces each [NAME] of text with its variable, or with nothing where it
  // is unset, as fidoconfig does.
  std::string expand(std::string_view text, const std::string& where, std::string& out) {
    out.clear();
    std::string value;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '`' && text.find('`', i + 1) != kNone)
        return where + "kelday runs no command between backquotes";
      const size_t close = c == '[' ? text.find(']', i) : kNone;
      if (close == kNone) {
        out += c;
      } else {
        const std::string_view name = text.substr(i + 1, close - i - 1);
        if (variable(name, value)) out += value;
        i = close;
      }
      if (out.size() > kLineMax)
        return where + "the line with its variables is longer than " + std::to_string(kLineMax) +
               " bytes";
    }
    return "";
  }

  bool variable(std::string_view name, std::string& value) const {
    for (const auto& v : variables_)
      if (same_text(v.first, name)) {
        value = v.second;
        return true;
      }
    const char* env = std::getenv(std::string(name).c_str());
    if (!env) return false;
    value = env;
    return true;
  }

  // An empty value unsets the variable.
  bool set_variable(std::string_view name, std::string_view value) {
    variables_.erase(std::remove_if(variables_.begin(), variables_.end(),
                                    [&](const auto& v) { return same_text(v.first, name); }),
                     variables_.end());
    if (value.empty()) return true;
    if (variables_.size() == kVariablesMax) return false;
    variables_.emplace_back(name, value);
    return true;
  }

  std::string set(std::string_view str, const std::string& where) {
    std::string e;
    std::string wrong = expand(str, where, e);
    if (!wrong.empty()) return wrong;
    const size_t eq = e.find('=', 4);
    if (eq == kNone) return where + "the set line has no '='";
    const std::string_view name = trimmed(std::string_view(e).substr(4, eq - 4));
    std::string_view value = std::string_view(e).substr(eq + 1);
    while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
    if (!value.empty() && value[0] == '"') {
      // The value ends at the first quote without a backslash before it.
      size_t end = 1;
      while (end < value.size() && !(value[end] == '"' && value[end - 1] != '\\')) ++end;
      value = value.substr(1, end - 1);
    }
    if (name.empty()) return where + "the set line names no variable";
    if (!set_variable(name, value))
      return where + "more than " + std::to_string(kVariablesMax) + " variables";
    return "";
  }

  std::string include(std::string_view str, const std::string& where, const Source& s,
                      int depth) {
    std::string e;
    std::string wrong = expand(str, where, e);
    if (!wrong.empty()) return wrong;
    std::string_view name = std::string_view(e).substr(7);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    if (name.empty()) return where + "the include names no file";
    if (has_control(name)) return where + "the include's path holds a control byte";
    if (depth == kIncludeDepth)
      return where + "includes go deeper than " + std::to_string(kIncludeDepth) + " files";
    return read(in_full(name, s.path), where, depth + 1);
  }

  void comment_char(std::string_view rest) {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    // fidoconfig says what is wrong with any other and goes on.
    if (rest.empty() || !strchr("!#$%;", rest[0])) return;
    set_variable(std::string(1, comment_), "");
    comment_ = rest[0];
    set_variable(std::string(1, comment_), std::string(1, comment_));
  }

  // KEYWORD TAG [PATH|Passthrough] [options and links]
  std::string area(const std::vector<std::string_view>& w, Kind kind, const Source& s,
                   uint64_t number, const std::string& where) {
    if ((kind == Kind::kEcho || kind == Kind::kNetmail) && areas_.no_aka())
      return where + "the area comes before the first Address, which fidoconfig refuses";
    if (w.size() < 2) return where + "the " + std::string(w[0]) + " line names no area";
    std::string_view tag = w[1];
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"')
      tag = tag.substr(1, tag.size() - 2);
    // Echo, bad and dupe areas take EchoAreaDefaults; the others do not.
    const bool defaults = kind == Kind::kEcho || kind == Kind::kBad || kind == Kind::kDupe;
    Base type = defaults ? defaults_ : Base::kUnset;
    if (type == Base::kUnset) type = Base::kSquish;
    size_t i = 2;
    std::string_view path;
    if (i == w.size()) {
      if (type != Base::kPassthrough) return where + "the area names no path";
    } else if (same_text(w[i], "passthrough")) {
      type = Base::kPassthrough;
      ++i;
    } else if (w[i].find(kPathDelim) != kNone) {
      path = w[i++];
    } else if (type != Base::kPassthrough) {
      return where + "the area names no path: " + quoted(std::string(w[i])) + " holds no " +
             std::string(1, kPathDelim);
    }
    std::string wrong = options(w, i, type, false, where);
    if (!wrong.empty()) return wrong;
    if (kind == Kind::kBad || kind == Kind::kDupe) {
      // A second one takes the place of the first.
      size_t& slot = kind == Kind::kBad ? bad_ : dupe_;
      size_t& other = kind == Kind::kBad ? dupe_ : bad_;
      if (slot != kNone) {
        areas_.list.erase(areas_.list.begin() + static_cast<std::ptrdiff_t>(slot));
        if (other != kNone && other > slot) --other;
      }
      slot = areas_.list.size();
    }
    const BaseFormat f = type == Base::kJam  ? BaseFormat::kJam
                         : type == Base::kMsg ? BaseFormat::kMsg
                                              : BaseFormat::kSquish;
    return areas_.add(tag, f, type != Base::kPassthrough, path, s, number);
  }

  // The options and links of an area or of EchoAreaDefaults from w[i], as
  // far as they give its base: -b FORMAT and -pass, and the options whose
  // words follow them, which are passed over.
  std::string options(const std::vector<std::string_view>& w, size_t& i, Base& type,
                      bool defaults, const std::string& where) {
    static const char* const kWithWord[] = {"p",      "$m",        "a",           "lr",
                                            "lw",     "tooold",    "toonew",      "dupecheck",
                                            "dupehistory", "scan", "g"};
    bool after_mask = false;
    while (i < w.size()) {
      const std::string_view word = w[i++];
      if (defaults && same_text(word, "passthrough")) {
        type = Base::kPassthrough;
        continue;
      }
      if (word[0] != '-') {
        // After a link mask an area's options are the options of the links
        // it matches, if it matches any.
        after_mask = !defaults && is_mask(word);
        continue;
      }
      const std::string option = lowered(word.substr(1));
      if (option == "b" || option == "pass") {
        if (after_mask)
          return where + "-" + option +
                 " follows a link mask: fidoconfig gives it to the area or to the links by "
                 "which links the mask matches";
        if (option == "pass") {
          type = Base::kPassthrough;
          continue;
        }
        if (i == w.size()) return where + "-b names no message base format";
        const std::string_view format = w[i++];
        // A pass-through area keeps no base whatever -b says.
        if (type == Base::kPassthrough) continue;
        if (same_text(format, "squish"))
          type = Base::kSquish;
        else if (same_text(format, "jam"))
          type = Base::kJam;
        else if (same_text(format, "msg"))
          type = Base::kMsg;
        else
          return where + "fidoconfig has no message base format " + quoted(std::string(format));
      } else if (option == "d") {
        // A description: a word, or words from one that begins with a
        // quote to one that ends with one.
        bool in_quotes = false;
        while (i < w.size()) {
          const std::string_view d = w[i++];
          if (d[0] == '"' && !in_quotes) {
            in_quotes = true;
            if (d.size() == 1) continue;
          }
          if (!in_quotes || d.back() == '"') break;
        }
      } else if (std::find(std::begin(kWithWord), std::end(kWithWord), option) !=
                 std::end(kWithWord)) {
        if (i < w.size()) ++i;
      }
    }
    return "";
  }

  // A link mask such as 2:5020/*, which fidoconfig matches against its
  // links.
  static bool is_mask(std::string_view word) {
    if (!((word[0] >= '0' && word[0] <= '9') || word[0] == '*')) return false;
    const size_t colon = word.find(':');
    return colon != kNone && word.find('/', colon) != kNone && word.find('*') != kNone;
  }

  Areas areas_;
  std::vector<std::pair<std::string, std::string>> variables_;
  char comment_ = '#';
  Base defaults_ = Base::kUnset;  // as no EchoAreaDefaults gave
  std::vector<FileInfo> read_;
  size_t bad_ = kNone, dupe_ = kNone;
};

// --- bases.cfg ---

std::string read_list_line(std::string_view text, const Source& s, Areas& areas) {
  const std::string where = at(s.path, s.line);
  const std::vector<std::string_view> w = words_of(text);
  if (same_text(w[0], "address")) {
    if (w.size() < 2) return where + "the address line names no address";
    for (size_t i = 1; i < w.size(); ++i) {
      std::string wrong = areas.aka(w[i], where);
      if (!wrong.empty()) return wrong;
    }
    return "";
  }
  if (w.size() < 3) return where + "the line is no TAG jam|squish|msg PATH";
  BaseFormat f;
  if (same_text(w[1], "jam"))
    f = BaseFormat::kJam;
  else if (same_text(w[1], "squish"))
    f = BaseFormat::kSquish;
  else if (same_text(w[1], "msg"))
    f = BaseFormat::kMsg;
  else
    return where + quoted(std::string(w[1])) + " is none of jam, squish and msg";
  const std::string_view path = trimmed(text.substr(w[2].data() - text.data()));
  return areas.add(w[0], f, true, path, s, s.line);
}

std::string read_all(const std::string& given, BasesConfig& config) {
  const std::string file = absolute_path(given);
  if (file.empty()) return "cannot tell the folder of " + quoted(given);
  enum class Form { kUnknown, kCrashmail, kFidoconfig, kList } form = Form::kUnknown;
  std::string tosser, named_at, wrong;
  Areas areas(config);
  {
    Source s;
    wrong = open_source(s, file, "", true);
    if (!wrong.empty()) return wrong;
    std::string line;
    while (next_line(s, line, kLineMax, wrong)) {
      const std::string_view text = trimmed(line);
      if (text.empty() || text[0] == '#') continue;
      const std::string where = at(s.path, s.line);
      if (form == Form::kCrashmail || form == Form::kFidoconfig)
        return where + "nothing may follow the line that names the tosser's configuration";
      const size_t end = std::min(text.find_first_of(" \t"), text.size());
      const std::string_view word = text.substr(0, end);
      if (form == Form::kUnknown && (same_text(word, "crashmail") || same_text(word, "fidoconfig"))) {
        form = same_text(word, "crashmail") ? Form::kCrashmail : Form::kFidoconfig;
        const std::string_view path = trimmed(text.substr(end));
        if (path.empty()) return where + "the line names no file";
        if (has_control(path)) return where + "the path holds a control byte";
        tosser = in_full(path, s.path);
        named_at = where;
        continue;
      }
      form = Form::kList;
      wrong = read_list_line(text, s, areas);
      if (!wrong.empty()) return wrong;
    }
    if (!wrong.empty()) return wrong;
  }
  if (form == Form::kCrashmail) {
    config.source = "crashmail";
    return read_crashmail(tosser, named_at, config);
  }
  if (form == Form::kFidoconfig) {
    config.source = "fidoconfig";
    Fidoconfig reader(config, tosser);
    wrong = reader.read(tosser, named_at, 0);
    return wrong.empty() ? reader.finish(tosser) : wrong;
  }
  config.source = "bases.cfg";
  return areas.finish(false, false, file);
}

}  // namespace

const char* format_name(BaseFormat f) {
  switch (f) {
    case BaseFormat::kJam:
      return "jam";
    case BaseFormat::kSquish:
      return "squish";
    case BaseFormat::kMsg:
      return "msg";
  }
  return "";
}

std::string read_bases_config(const std::string& path, BasesConfig& config) {
  config = BasesConfig();
  std::string wrong = read_all(path, config);
  if (wrong.empty()) return "";
  config = BasesConfig();
  // What the files gave is shown, but no control byte of it: the message
  // stays one line of text.
  for (char& c : wrong)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return wrong;
}

}  // namespace kel::day
