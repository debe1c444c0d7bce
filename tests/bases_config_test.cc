// Where a board's bases are: bases.cfg's own list, crashmail's prefs and a
// fidoconfig, each read as the tosser reads it. Where the tossers are here,
// every good configuration is also one that they accept, and what kelday
// reads of it is what they show of it: crashmail's crashexport lists its
// areas, and fidoconfig's tparser all that a fidoconfig gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bases_config.h"
#include "tool_run.h"

using kel_test::read_file;
using kel_test::TempDir;
using kel_test::write_file;

namespace {

// HPT_DIR is a string literal from the build, joined to the name by the compiler.
// fidoconfig_agrees does nothing where no such file exists.
const std::string kTparser = HPT_DIR "/tparser";

// A file of a case: its name in the case's folder, and its text, in which
// DIR stands for that folder.
struct File {
  std::string name, text;
};

// The search goes on after the inserted text, so a replacement that itself holds `from` is not
// replaced again. `from` must not be empty, since an empty string is found at every place.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// A name such as etc/sub/more.cfg gets its folders made first. DIR is replaced in the texts only,
// not in the names.
void write_files(const TempDir& dir, const std::vector<File>& files) {
  for (const File& f : files) {
    std::filesystem::create_directories(std::filesystem::path(dir / f.name).parent_path());
    write_file(dir / f.name, replaced(f.text, "DIR", dir.path));
  }
}

// What was read, a line for each address and each area, the folder as DIR.
std::string shown(const kel::day::BasesConfig& c, const std::string& dir) {
  // The areas keep the order in which they were read, and each carries the file and line it came
  // from, so a comparison with this text checks order and origin as well as the values.
  std::string s = c.source + "\n";
  for (const auto& a : c.akas) s += "aka " + kel::to_string(a) + "\n";
  for (const auto& a : c.areas)
    s += a.tag + " " + kel::day::format_name(a.format) + " " + a.path + " " + a.file + ":" +
         std::to_string(a.line) + "\n";
  // Turns the temporary folder's path back into DIR, the reverse of write_files, so that the
  // expected texts are the same on each run.
  return replaced(s, dir, "DIR");
}

// The areas as "TAG format PATH", sorted, for a tosser's own list.
std::vector<std::string> area_lines(const kel::day::BasesConfig& c) {
  // File and line are left out because a tosser's tool does not give them here, and sorting makes
  // the tool's own order of areas irrelevant. Both callers sort their own list the same way before
  // they compare.
  std::vector<std::string> lines;
  for (const auto& a : c.areas)
    lines.push_back(a.tag + " " + kel::day::format_name(a.format) + " " + a.path);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// With the folder /t/etc, msg/fido becomes /t/etc/msg/fido, while /m/a stays as it is. The tools'
// lists may hold relative paths, but read_bases_config gives full ones.
std::string in_full(const std::string& path, const std::string& folder) {
  return path[0] == '/' ? path : folder + "/" + path;
}

// crashmail takes the prefs, and crashexport lists the areas it tosses
// into: the first of a tag, with a base, neither a template nor
// unconfirmed.
void crashmail_agrees(const std::string& prefs, const kel::day::BasesConfig& c) {
  const std::string crashmail = kel_test::find_in_path("crashmail");
  const std::string crashexport = kel_test::find_in_path("crashexport");
  // Without both tools the comparison is passed over and the test still counts as passed, so the
  // expected text in check_good is then the only check.
  if (crashmail.empty() || crashexport.empty()) return;
  const std::string folder = std::filesystem::path(prefs).parent_path().string();
  auto r = kel_test::run_tool(crashmail, {"SETTINGS", prefs}, folder, kel_test::own_clock());
  // A failed ASSERT leaves this function alone; the caller goes on with its next case.
  ASSERT_EQ(r.status, 0) << "crashmail refuses " << prefs << ":\n" << r.out;
  const std::string list = folder + "/golded.cfg";
  r = kel_test::run_tool(crashexport, {prefs, list, "GOLDED"}, folder, kel_test::own_clock());
  ASSERT_EQ(r.status, 0) << r.out;
  // AREADEF TAG "DESCRIPTION" GROUP TYPE FORMAT PATH AKA (ATTRIBUTES)
  std::vector<std::string> seen, tags;
  std::istringstream lines(read_file(list));
  for (std::string line; std::getline(lines, line);) {
    // Lines of other kinds are passed over. 8 is the length of "AREADEF ", so the tag starts there
    // and runs to the next blank.
    if (line.compare(0, 8, "AREADEF ") != 0) continue;
    const std::string tag = line.substr(8, line.find(' ', 8) - 8);
    std::string lower = tag;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a byte above 127 can be as a plain char.
    for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    // Only the first area of a tag is kept, whatever the case of its letters: after FIDO, a later
    // fido is dropped here, just as the expected text leaves it out.
    if (std::find(tags.begin(), tags.end(), lower) != tags.end()) continue;
    tags.push_back(lower);
    // The search starts past the tag because a tag can hold a quote itself, as A"B does in the
    // crashmail case. What follows the description's closing quote is then read as words.
    const size_t quote = line.find('"', 8 + tag.size());
    std::istringstream words(line.substr(line.find('"', quote + 1) + 1));
    std::string group, type, format;
    words >> group >> type >> format;
    std::string rest;
    std::getline(words, rest);
    // A path can hold blanks, so it is cut out from the right. From " /t/a b 2:201/329.0 (X)" the
    // first blank and everything from the last " (" go, which leaves "/t/a b 2:201/329.0"; the
    // last blank in that divides the path "/t/a b" from the AKA.
    rest = rest.substr(1, rest.rfind(" (") - 1);
    const std::string path = rest.substr(0, rest.rfind(' '));
    // Any format but JAM counts as msg, since the prefs these tests accept use no third one.
    seen.push_back(tag + (format == "JAM" ? " jam " : " msg ") + in_full(path, folder));
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(area_lines(c), seen) << "crashexport lists other areas";
}

// tparser takes the fidoconfig and shows its addresses and areas: a name
// line, a description, then "-> PATH<tab>FORMAT".
void fidoconfig_agrees(const std::string& config, const kel::day::BasesConfig& c,
                       const std::vector<std::string>& env) {
  // As with crashmail, a missing tool ends the comparison without a failure.
  if (!kel_test::exists(kTparser)) return;
  const std::string folder = std::filesystem::path(config).parent_path().string();
  kel_test::RunOptions options = kel_test::own_clock();
  // tparser must see the same variables that check_good set while kelday read the file, or a path
  // such as [KELTEST_FIDO]/env would come out differently.
  options.env = env;
  const auto r = kel_test::run_tool(kTparser, {"-Dmodule=hpt", config}, folder, options);
  ASSERT_EQ(r.status, 0) << "fidoconfig refuses " << config << ":\n" << r.out;
  std::vector<std::string> lines, seen, akas;
  std::istringstream out(r.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  // Starts at 2 because the area's name stands two lines above its "-> " line, and lines[i - 2]
  // must exist.
  for (size_t i = 2; i < lines.size(); ++i) {
    if (lines[i].compare(0, 3, "-> ") != 0) continue;
    const size_t tab = lines[i].find('\t');
    const std::string path = lines[i].substr(3, tab - 3);
    // The format lies between the first tab and the second. Where there is no second tab the count
    // wraps to a huge number, and substr then takes all up to the line's end.
    const std::string format = lines[i].substr(tab + 1, lines[i].find('\t', tab + 1) - tab - 1);
    // A passthrough area has no base, so kelday lists none for it either.
    if (format == "Passthrough") continue;
    std::string tag = lines[i - 2];
    tag.pop_back();  // the blank after the name
    seen.push_back(tag + (format == "SDM" ? " msg " : format == "Jam" ? " jam " : " squish ") +
                   in_full(path, folder));
  }
  // Only addresses above the areafix heading are taken. rfind with position 0 can match at the
  // line's start alone, which makes it a test for a prefix.
  for (const std::string& line : lines) {
    if (line.rfind("=== AREAFIX CONFIG", 0) == 0) break;
    if (line.rfind("Addr: ", 0) == 0) akas.push_back(line.substr(6));
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(area_lines(c), seen) << "tparser shows other areas";
  std::vector<std::string> ours;
  // kel::to_string leaves out a point of 0 and tparser shows it, so 2:5020/999 is compared as
  // 2:5020/999.0. The addresses are not sorted: their order has to agree too.
  for (const auto& a : c.akas) ours.push_back(kel::to_string(a) + (a.point ? "" : ".0"));
  EXPECT_EQ(ours, akas);
}

// One configuration that must be read without an error, and what must come of it. check_good
// writes the files, reads bases.cfg and, where tosser names a file, also asks the tosser's own
// tools.
struct Good {
  const char* what;
  std::vector<File> files;  // bases.cfg among them
  std::string expected;     // as shown() shows it
  // The tosser's configuration, which its own tools are asked about; ""
  // where they would read it otherwise, as fidoconfig takes an include's
  // relative paths from the folder it runs in.
  std::string tosser;
  // Entries of the form NAME=value, set in this process while kelday reads the files and handed to
  // tparser as well.
  std::vector<std::string> env;
};

// Runs one case in a temporary folder of its own. The variables are set only around the read, then
// the result is compared with the expected text, and last with what the tosser's tools say.
void check_good(const Good& g) {
  SCOPED_TRACE(g.what);
  TempDir dir;
  write_files(dir, g.files);
  for (const std::string& e : g.env) {
    const size_t eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
  kel::day::BasesConfig c;
  const std::string wrong = kel::day::read_bases_config(dir / "bases.cfg", c);
  // Unset before the first ASSERT, which would leave the function on a failure and let the
  // variables reach later cases. They are removed, not put back to an earlier value.
  for (const std::string& e : g.env) unsetenv(e.substr(0, e.find('=')).c_str());
  ASSERT_EQ(replaced(wrong, dir.path, "DIR"), "");
  EXPECT_EQ(shown(c, dir.path), g.expected);
  if (g.tosser.empty()) return;
  // c.source, which the reader filled in, picks the tools. It is part of the expected text, so a
  // wrong source has already failed above.
  if (c.source == "crashmail") crashmail_agrees(dir / g.tosser, c);
  if (c.source == "fidoconfig") fidoconfig_agrees(dir / g.tosser, c, g.env);
}

// The first case shows that nothing after the byte 0x1A is read, that an address given twice is
// kept once, and that blanks are kept inside a path but not at its end. In the prefs, the DEFAULT
// areas are templates, R20_PASS has no base and NEW.AREA is unconfirmed, so none is listed; nor is
// the second fido or the tag with blanks. A backslash gives the next character as it is, so lo\cal
// reads as local.
TEST(BasesConfig, GoodConfigurationsGiveTheirAreasAndAddresses) {
  // In the fidoconfig case SQ, before any EchoAreaDefaults, is squish, DEF is jam by the defaults,
  // and DEF2 is msg after defaults that name no format. KELTEST_FIDO starts as env from the
  // environment, becomes over by a set, and is env again once set to nothing. Of two BadAreas the
  // later stands. A line continued with a backslash counts by its first line: CONT spans 20 and 21
  // and is reported at 20.
  const Good cases[] = {
      {"bases.cfg's own list, DOS text",
       {{"bases.cfg",
         "# the board's bases\r\n\r\naddress 2:201/329 2:201/329.1\r\n  FIDO jam DIR/msg/fido\r\n"
         "Local.Chat\tSQUISH   msg/local chat  \r\nNETMAIL Msg DIR/msg/netmail/\r\n"
         "ADDRESS 2:201/329\r\n\x1A" "address 9:9/9\r\nJUNK jam /junk\r\n"}},
       "bases.cfg\naka 2:201/329\naka 2:201/329.1\n"
       "FIDO jam DIR/msg/fido DIR/bases.cfg:4\n"
       "Local.Chat squish DIR/msg/local chat DIR/bases.cfg:5\n"
       "NETMAIL msg DIR/msg/netmail/ DIR/bases.cfg:6\n",
       "",
       {}},

      {"crashmail's prefs",
       {{"bases.cfg", "# the tosser\ncrashmail  etc/crashmail.prefs \n"},
        {"etc/crashmail.prefs",
         "; CrashMail's prefs\nLOGFILE \"cm.log\"\naka 2:201/329.0\nAKA 2:201/329.1\n"
         "DOMAIN \"FidoNet\"\nNODE 2:201/100.0 \"\" \"\"\n"
         "netmail \"NETMAIL\" 2:201/329.0 jam \"DIR/etc/msg/netmail\"\n"
         "AREA \"BAD\" 2:201/329.0 JAM \"msg/bad\"\n"
         "AREA \"DEFAULT\" 2:201/329.0 JAM \"msg/%a\"\n"
         "AREA \"default_AB\" 2:201/329.0 MSG \"msg/ab/%l\"\n"
         "area FIDO 2:201/329.1 msg msg/fido\nEXPORT %2:201/100.0\n"
         "AREA \"R20_PASS\" 2:201/329.0\nEXPORT %2:201/100.0\n"
         "AREA \"NEW.AREA\" 2:201/329.0 JAM \"msg/new\"\nEXPORT %2:201/100.0\nUNCONFIRMED\n"
         "  ;AREA \"NOT\" 2:201/329.0 JAM \"msg/not\"\n"
         "LOCALAREA \"LOCAL\" 2:201/329.0 JAM \"msg/lo\\cal\"\n"
         "AREA \"fido\" 2:201/329.0 JAM \"msg/fido2\"\n"
         "AREA \"A\\\"B\" 2:201/329.0 JAM \"msg/a b\"\n"
         // An area that AUTOADD took from a hostile packet, left out.
         "AREA \"FIDO -- 500 messages\" 2:201/329.0 JAM \"msg/auto1\"\n"}},
       "crashmail\naka 2:201/329\naka 2:201/329.1\n"
       "NETMAIL jam DIR/etc/msg/netmail DIR/etc/crashmail.prefs:7\n"
       "BAD jam DIR/etc/msg/bad DIR/etc/crashmail.prefs:8\n"
       "FIDO msg DIR/etc/msg/fido DIR/etc/crashmail.prefs:11\n"
       "LOCAL jam DIR/etc/msg/local DIR/etc/crashmail.prefs:19\n"
       "A\"B jam DIR/etc/msg/a b DIR/etc/crashmail.prefs:21\n",
       "etc/crashmail.prefs",
       {}},

      {"a fidoconfig with variables, defaults, comments and an include",
       {{"bases.cfg", "fidoconfig etc/main.cfg\n"},
        {"etc/main.cfg",
         "# a fidoconfig\n"
         "set MSG=msg\n"
         "Set TAG = \"ECHO.Q\" and more\n"
         "Address 2:5020/999 # the main address\n"
         "address 2:5020/999.1\n"
         "Origin Kel[NOT_SET_ANYWHERE] BBS\n"
         "Link Uplink\nAka 2:5020/1\n"
         "NetmailArea NETMAIL [MSG]/netmail\n"
         "EchoArea FIDO [msg]/fido -b Jam -d \"an echo -b Msg\" -g A\n"
         "EchoArea SQ [MSG]/sq\n"
         "EchoAreaDefaults -b Jam -dupeCheck move\n"
         "EchoArea DEF [MSG]/def\n"
         "EchoArea PASS passthrough -b Jam\n"
         "EchoAreaDefaults -p 30\n"
         "EchoArea DEF2 [MSG]/def2\n"
         "EchoArea \"QUOTED\" [MSG]/quoted -b squish\n"
         "EchoArea [TAG] [MSG]/q -b Jam\n"
         "EchoArea C#ONT [MSG]/c#ont -b msg # a comment after\n"
         "EchoArea CONT [MSG]/cont \\\n   -b Jam\n"
         "EchoArea ENV [KELTEST_FIDO]/env -b Jam\n"
         "set KELTEST_FIDO=over\n"
         "EchoArea OVER [KELTEST_FIDO]/over -b Jam\n"
         "set KELTEST_FIDO=\n"
         "EchoArea BACK [KELTEST_FIDO]/back -b Jam\n"
         "EchoArea LINKED [MSG]/linked 2:5020/1 -w -b Jam\n"
         "LocalArea LOCAL [MSG]/local\n"
         "BadArea BAD1 [MSG]/bad1\n"
         "BadArea BADMAIL [MSG]/badmail -b Jam\n"
         "DupeArea DUPES [MSG]/dupes -pass\n"
         "include [configdir]areas.cfg\n"
         "CommentChar ;\n"
         "EchoArea SEMI [MSG]/semi -b Jam ; a comment\n"
         "areafixEchoArea AFX [MSG]/afx -b Jam\n"},
        {"etc/areas.cfg", "EchoArea INC [MSG]/inc -b Msg\n"}},
       "fidoconfig\naka 2:5020/999\naka 2:5020/999.1\n"
       "NETMAIL squish DIR/etc/msg/netmail DIR/etc/main.cfg:9\n"
       "FIDO jam DIR/etc/msg/fido DIR/etc/main.cfg:10\n"
       "SQ squish DIR/etc/msg/sq DIR/etc/main.cfg:11\n"
       "DEF jam DIR/etc/msg/def DIR/etc/main.cfg:13\n"
       "DEF2 msg DIR/etc/msg/def2 DIR/etc/main.cfg:16\n"
       "QUOTED squish DIR/etc/msg/quoted DIR/etc/main.cfg:17\n"
       "ECHO.Q jam DIR/etc/msg/q DIR/etc/main.cfg:18\n"
       "C#ONT msg DIR/etc/msg/c#ont DIR/etc/main.cfg:19\n"
       "CONT jam DIR/etc/msg/cont DIR/etc/main.cfg:20\n"
       "ENV jam DIR/etc/env/env DIR/etc/main.cfg:22\n"
       "OVER jam DIR/etc/over/over DIR/etc/main.cfg:24\n"
       "BACK jam DIR/etc/env/back DIR/etc/main.cfg:26\n"
       "LINKED jam DIR/etc/msg/linked DIR/etc/main.cfg:27\n"
       "LOCAL squish DIR/etc/msg/local DIR/etc/main.cfg:28\n"
       "BADMAIL jam DIR/etc/msg/badmail DIR/etc/main.cfg:30\n"
       "INC msg DIR/etc/msg/inc DIR/etc/areas.cfg:1\n"
       "SEMI jam DIR/etc/msg/semi DIR/etc/main.cfg:34\n"
       "AFX jam DIR/etc/msg/afx DIR/etc/main.cfg:35\n",
       "etc/main.cfg",
       {"KELTEST_FIDO=env"}},

      {"a fidoconfig's include takes relative paths from its own folder",
       {{"bases.cfg", "fidoconfig etc/main.cfg\n"},
        {"etc/main.cfg", "Address 2:5020/999\ninclude sub/areas.cfg\n"},
        {"etc/sub/areas.cfg", "include more.cfg\n"},
        {"etc/sub/more.cfg", "EchoArea MORE msg/more -b Jam\n"}},
       "fidoconfig\naka 2:5020/999\nMORE jam DIR/etc/sub/msg/more DIR/etc/sub/more.cfg:1\n",
       "",
       {}},
  };
  for (const Good& g : cases) check_good(g);
}

// A configuration that must be refused, with the whole message expected, not just a part of it.
struct Bad {
  const char* what;
  std::vector<File> files;
  const char* message;  // DIR for the folder
};

// A message names the file and line at fault, which may be in an include: the loop is reported at
// g:1, where f is asked for again. In bases.cfg itself a repeated tag or base is an error, and
// bases are compared by full path without the closing slash, whatever their format: m/a and
// DIR/m/a/ are one.
TEST(BasesConfig, BadConfigurationsAreRefusedSayingWhereAndWhat) {
  // "FIDO jam /" adds 10 bytes to the 16380, so the line has 16390 and is over the limit of 16384.
  const std::string long_line = "FIDO jam /" + std::string(16380, 'x') + "\n";
  const std::string long_prefs = "AKA 2:201/329\n;" + std::string(3997, 'x') + "\n";
  const std::string address = "Address 2:5020/999\n";
  // An array rather than a pointer, so that sizeof counts past the NUL in the middle. The case
  // takes one off for the NUL that the compiler adds at the end.
  static const char kNul[] = "address 1:2/3\nA jam /m/a\0b\n";
  const Bad cases[] = {
      {"no bases.cfg", {}, "cannot find 'DIR/bases.cfg'"},
      {"no address", {{"bases.cfg", "FIDO jam /m/fido\n"}}, "DIR/bases.cfg names no address of the board"},
      {"a bad address", {{"bases.cfg", "\naddress 2:201/329 2:201/x\n"}},
       "DIR/bases.cfg:2: '2:201/x' is no FidoNet address"},
      {"a format of no base", {{"bases.cfg", "address 1:2/3\nFIDO hudson /m/fido\n"}},
       "DIR/bases.cfg:2: 'hudson' is none of jam, squish and msg"},
      {"no path", {{"bases.cfg", "address 1:2/3\nFIDO jam\n"}},
       "DIR/bases.cfg:2: the line is no TAG jam|squish|msg PATH"},
      {"a tag twice", {{"bases.cfg", "address 1:2/3\nFIDO jam /m/a\nfido msg /m/b\n"}},
       "DIR/bases.cfg:3: the area fido comes again, first in DIR/bases.cfg:2"},
      {"one base twice", {{"bases.cfg", "address 1:2/3\nA msg m/a\nB squish DIR/m/a/\n"}},
       "DIR/bases.cfg:3: the areas A (DIR/bases.cfg:2) and B have one base, 'DIR/m/a/'"},
      {"a control byte", {{"bases.cfg", "address 1:2/3\nA jam /m/\x1B[2Ja\n"}},
       "DIR/bases.cfg:2: the path holds a control byte"},
      {"a tag that cannot be keyed", {{"bases.cfg", "address 1:2/3\nA|B jam /m/a\n"}},
       "DIR/bases.cfg:2: the tag holds a blank, a '|' or a control byte"},
      {"a long line", {{"bases.cfg", "address 1:2/3\n" + long_line}},
       "DIR/bases.cfg:2: the line is longer than 16384 bytes"},
      {"a NUL", {{"bases.cfg", std::string(kNul, sizeof kNul - 1)}},
       "DIR/bases.cfg:2: the line holds a NUL byte"},
      {"more after the tosser", {{"bases.cfg", "crashmail prefs\n# fine\naddress 1:2/3\n"}},
       "DIR/bases.cfg:3: nothing may follow the line that names the tosser's configuration"},
      {"no tosser file", {{"bases.cfg", "fidoconfig  \n"}}, "DIR/bases.cfg:1: the line names no file"},

      {"no prefs", {{"bases.cfg", "crashmail prefs\n"}}, "DIR/bases.cfg:1: cannot find 'DIR/prefs'"},
      {"an area of no AKA",
       {{"bases.cfg", "crashmail prefs\n"},
        {"prefs", "AKA 2:201/329.0\nAREA \"A\" 2:201/1.0 JAM \"/m/a\"\n"}},
       "DIR/prefs:2: the area's AKA 2:201/1.0 is no AKA above it"},
      {"a format crashmail has not",
       {{"bases.cfg", "crashmail prefs\n"},
        {"prefs", "AKA 2:201/329.0\nAREA \"A\" 2:201/329.0 SQUISH \"/m/a\"\n"}},
       "DIR/prefs:2: crashmail has no message base format 'SQUISH'"},
      {"netmail passed through",
       {{"bases.cfg", "crashmail prefs\n"}, {"prefs", "AKA 2:201/329.0\nNETMAIL \"N\" 2:201/329.0\n"}},
       "DIR/prefs:2: a NETMAIL area cannot be passed through"},
      {"no AKA", {{"bases.cfg", "crashmail prefs\n"}, {"prefs", "LOGFILE \"x\"\n"}},
       "DIR/prefs names no address of the board"},
      {"a line crashmail reads in pieces",
       {{"bases.cfg", "crashmail prefs\n"}, {"prefs", long_prefs}},
       "DIR/prefs:2: the line is longer than 3997 bytes"},
      {"UNCONFIRMED first",
       {{"bases.cfg", "crashmail prefs\n"}, {"prefs", "AKA 2:201/329.0\nUNCONFIRMED\n"}},
       "DIR/prefs:2: UNCONFIRMED comes before any area"},

      {"if", {{"bases.cfg", "fidoconfig f\n"}, {"f", address + "if [module]==hpt\nendif\n"}},
       "DIR/f:2: kelday follows no conditional of fidoconfig (if)"},
      {"ifdef", {{"bases.cfg", "fidoconfig f\n"}, {"f", address + "  IfDef X\n"}},
       "DIR/f:2: kelday follows no conditional of fidoconfig (IfDef)"},
      {"endif", {{"bases.cfg", "fidoconfig f\n"}, {"f", address + "endif\n"}},
       "DIR/f:2: kelday follows no conditional of fidoconfig (endif)"},
      {"a command", {{"bases.cfg", "fidoconfig f\n"}, {"f", "set X=`echo m`\n"}},
       "DIR/f:1: kelday runs no command between backquotes"},
      {"an area group",
       {{"bases.cfg", "fidoconfig f\n"}, {"f", address + "AreaGroup A FIDO.*\n"}},
       "DIR/f:2: kelday follows no area group of fidoconfig (AreaGroup)"},
      {"an area before the address",
       {{"bases.cfg", "fidoconfig f\n"}, {"f", "EchoArea A m/a\n" + address}},
       "DIR/f:1: the area comes before the first Address, which fidoconfig refuses"},
      {"a path with no /",
       {{"bases.cfg", "fidoconfig f\n"}, {"f", address + "EchoArea A msgbase -b Jam\n"}},
       "DIR/f:2: the area names no path: 'msgbase' holds no /"},
      {"a format fidoconfig has not",
       {{"bases.cfg", "fidoconfig f\n"}, {"f", address + "EchoArea A m/a -b Hudson\n"}},
       "DIR/f:2: fidoconfig has no message base format 'Hudson'"},
      {"-pass after a link mask",
       {{"bases.cfg", "fidoconfig f\n"}, {"f", address + "EchoArea A m/a 2:5020/* -pass\n"}},
       "DIR/f:2: -pass follows a link mask: fidoconfig gives it to the area or to the links by "
       "which links the mask matches"},
      {"a line that goes on past the end",
       {{"bases.cfg", "fidoconfig f\n"}, {"f", address + "EchoArea A m/a \\\n"}},
       "DIR/f:2: the line goes on past the end of the file"},
      {"a missing include",
       {{"bases.cfg", "fidoconfig etc/f\n"}, {"etc/f", address + "include nope.cfg\n"}},
       "DIR/etc/f:2: cannot find 'DIR/etc/nope.cfg'"},
      {"an include loop",
       {{"bases.cfg", "fidoconfig f\n"}, {"f", address + "include g\n"}, {"g", "include f\n"}},
       "DIR/g:1: 'DIR/f' is read a second time: fidoconfig reads each file once"},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.what);
    TempDir dir;
    write_files(dir, b.files);
    kel::day::BasesConfig c;
    // Filled beforehand so that the last check proves something: a refused read must empty the
    // result and not leave what the caller had in it.
    c.source = "stale";
    // The reader returns its message as text, and an empty string means success, so a
    // configuration wrongly accepted fails here too.
    EXPECT_EQ(replaced(kel::day::read_bases_config(dir / "bases.cfg", c), dir.path, "DIR"),
              b.message);
    EXPECT_TRUE(c.areas.empty() && c.akas.empty() && c.source.empty());
  }
}

// Eight includes deep are read; a ninth is refused.
// A tosser adds areas to its configuration from other systems' packets:
// two that share a tag or a base, or a path made with a variable that no one
// set, stop no report. The first of them stands, as the tossers take it.
TEST(BasesConfig, WhatATosserAddedStopsNoReport) {
  const std::string address = "Address 2:5020/999\n";
  // Each case gives the areas that must remain, without error. A tag of 80 bytes is cut to 79, and
  // a path of a slash and 79 letters to the slash and 78. In a[[]b] the part [[] gives a plain [,
  // so the tag is a[b], while [b] in the path is an unset variable and vanishes, leaving /m/a.
  const struct {
    const char* what;
    std::vector<File> files;
    std::vector<std::string> areas;
  } cases[] = {
      {"crashmail: one base twice in any case",
       {{"bases.cfg", "crashmail prefs\n"},
        {"prefs", "AKA 2:201/329.0\nAREA A 2:201/329.0 JAM /m/A\nAREA B 2:201/329.0 MSG /m/a\n"}},
       {"A jam /m/A"}},
      {"crashmail: a tag and a path cut to 79 bytes, as crashmail cuts them",
       {{"bases.cfg", "crashmail prefs\n"},
        {"prefs", "AKA 2:201/329.0\nAREA " + std::string(80, 'T') + " 2:201/329.0 JAM /" +
                      std::string(79, 'x') + "\n"}},
       {std::string(79, 'T') + " jam /" + std::string(78, 'x')}},
      {"fidoconfig: an unset variable stands for nothing",
       {{"bases.cfg", "fidoconfig f\n"}, {"f", address + "EchoArea a[[]b] /m/a[b] -b Jam\n"}},
       {"a[b] jam /m/a"}},
      {"fidoconfig: a tag twice in any case",
       {{"bases.cfg", "fidoconfig f\n"},
        {"f", address + "BadArea BADMAIL /m/a -b Jam\nEchoArea badmail /m/b -b Jam\n"}},
       {"BADMAIL jam /m/a"}},
      {"fidoconfig: one base twice",
       {{"bases.cfg", "fidoconfig f\n"},
        {"f", address + "EchoArea A /m/a -b Jam\nEchoArea B /m/a/ -b Msg\n"}},
       {"A jam /m/a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_files(dir, c.files);
    kel::day::BasesConfig config;
    EXPECT_EQ(kel::day::read_bases_config(dir / "bases.cfg", config), "");
    // Only tag, format and path are compared, and sorted, so these cases say nothing of lines or
    // order.
    EXPECT_EQ(area_lines(config), c.areas);
  }
}

// i0 is the file that bases.cfg names, and each further file is one include deeper. With 8 the
// chain ends in i8, which is read; with 9, i8 asks for i9 and is refused.
TEST(BasesConfig, FidoconfigIncludesNestEightDeep) {
  for (const int deep : {8, 9}) {
    SCOPED_TRACE(deep);
    TempDir dir;
    std::vector<File> files = {{"bases.cfg", "fidoconfig i0\n"},
                               {"i0", "Address 2:5020/999\ninclude i1\n"}};
    // Writes i1 up to the last file but one, each with nothing but an include of the next. The
    // last holds the area, so finding one area proves that the whole chain was read.
    for (int i = 1; i < deep; ++i)
      files.push_back({"i" + std::to_string(i), "include i" + std::to_string(i + 1) + "\n"});
    files.push_back({"i" + std::to_string(deep), "EchoArea A m/a -b Jam\n"});
    write_files(dir, files);
    kel::day::BasesConfig c;
    const std::string wrong = kel::day::read_bases_config(dir / "bases.cfg", c);
    if (deep == 8) {
      EXPECT_EQ(wrong, "");
      EXPECT_EQ(c.areas.size(), 1u);
    } else {
      // The message names the file that holds the include too many, i8, and not the one it asks
      // for.
      EXPECT_EQ(replaced(wrong, dir.path, "DIR"), "DIR/i8:1: includes go deeper than 8 files");
    }
  }
}

// A FIFO or a folder in the place of a file is refused unread: a reader
// that opened a FIFO would wait for a writer that never comes.
TEST(BasesConfig, OnlyPlainFilesAreRead) {
  // Covers the three places a file can be named: bases.cfg itself, crashmail's prefs and a
  // fidoconfig. The last two need a plain file that names them, written below.
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "bases.cfg").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir / "prefs").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  write_file(dir / "crashmail.cfg", "crashmail prefs\n");
  write_file(dir / "fidoconfig.cfg", "fidoconfig folder\n");
  // The first message has no file and line before it because no configuration names bases.cfg; the
  // others start with the line that names the wrong file.
  const std::pair<const char*, const char*> cases[] = {
      {"bases.cfg", "'DIR/bases.cfg' is no plain file"},
      {"crashmail.cfg", "DIR/crashmail.cfg:1: 'DIR/prefs' is no plain file"},
      {"fidoconfig.cfg", "DIR/fidoconfig.cfg:1: 'DIR/folder' is no plain file"},
  };
  for (const auto& [name, message] : cases) {
    kel::day::BasesConfig c;
    EXPECT_EQ(replaced(kel::day::read_bases_config(dir / name, c), dir.path, "DIR"), message);
  }
}

// The hpt runs' fidoconfig: every area line gives its area, in order, as
// hpt's own parser shows it.
TEST(BasesConfig, TheSharedHptConfigGivesEachOfItsAreas) {
  const std::string in = KEL_SHARED_DIR "/tossers/hpt/data/fidoconfig/config.in";
  // Skipped, not failed, where the shared configuration is absent, and the test's output then
  // gives the path.
  if (!kel_test::exists(in)) GTEST_SKIP() << "no shared hpt config at " << in;
  TempDir dir;
  // The fido root relative to the config, wherever the folder is.
  const std::string text =
      replaced(replaced(read_file(in), "@FIDO@", "fido"), "@LOGLEVELS@", "1234567890ABCDEF");
  // The configuration goes one folder down, so its relative paths must come out under DIR/etc and
  // not beside bases.cfg.
  write_files(dir, {{"bases.cfg", "fidoconfig etc/config\n"}, {"etc/config", text}});
  for (const char* sub : {"in", "protin", "localin", "tmpin", "out", "tmpout", "log", "dupes",
                          "etc", "msg"})
    std::filesystem::create_directories(dir / "etc/fido/" + sub);
  // The expected text is built from the same file by a much simpler reading, which relies on each
  // area being on one line as keyword, tag, path and options.
  std::string expected = "fidoconfig\naka 2:5020/999\n";
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    // Counted before any line is passed over, so that the number is the line's place in the whole
    // file.
    ++number;
    std::istringstream words(line);
    std::string keyword, tag, path, word;
    words >> keyword >> tag >> path;
    const char* const kAreas[] = {"NetmailArea", "BadArea", "DupeArea", "LocalArea", "EchoArea"};
    // The keywords are matched with their exact letters, unlike in the cases above, where area is
    // taken for AREA.
    if (std::find(std::begin(kAreas), std::end(kAreas), keyword) == std::end(kAreas)) continue;
    // Runs up to -b and leaves the format as the next word, so each area line has to give one: no
    // defaults are worked out here.
    while (words >> word && word != "-b") {
    }
    words >> word;
    for (char& ch : word) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    expected += tag + " " + word + " DIR/etc/" + path + " DIR/etc/config:" +
                std::to_string(number) + "\n";
  }
  kel::day::BasesConfig c;
  ASSERT_EQ(kel::day::read_bases_config(dir / "bases.cfg", c), "");
  EXPECT_EQ(shown(c, dir.path), expected);
  // areas.cfg names every area of config.in, in its order.
  std::string tags;
  // areas.cfg is compared byte for byte, so each tag gets the CR LF that ends its lines, and a
  // missing or moved area fails.
  for (const auto& a : c.areas) tags += a.tag + "\r\n";
  EXPECT_EQ(tags, read_file(KEL_SHARED_DIR "/tossers/hpt/data/fidoconfig/areas.cfg"));
  // Last, because it needs the result checked above. The configuration is given no variables of
  // its own.
  fidoconfig_agrees(dir / "etc/config", c, {});
}

}  // namespace
