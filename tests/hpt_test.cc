// The Husky project's tosser hpt, through kelday with examples/hpt.pat: the
// toss runs of the shared folder, as hpt logged them, and tosses of packets
// of our own by an hpt built from the shared folder's sources. Each report
// must give what the message bases gained, which for the shared runs their
// truth.json says and for our tosses the bases themselves.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "board.h"
#include "reference.h"
#include "tool_run.h"

using kel_test::Board;
using kel_test::entries;
using kel_test::escaped;
using kel_test::exists;
using kel_test::kReceived;
using kel_test::kTossed;
using kel_test::kTossedOnConsole;
using kel_test::read_file;
using kel_test::run_tool;
using kel_test::RunResult;
using kel_test::same_bytes;
using kel_test::TempDir;
using kel_test::write_file;

namespace {

const std::string kShared = KEL_SHARED_DIR;
const std::string kHpt = kShared + "/tossers/hpt";
const std::string kHptExe = HPT_DIR "/hpt";

// Why the shared folder's runs cannot be read here, or "".
std::string why_no_runs() {
  if (kShared.empty())
    return "no shared folder of real tossers: ../shared beside the clone, or the folder "
           "KEL_SHARED names when test.sh runs";
  if (!exists(kHpt + "/data/fidoconfig/config.in")) return "no hpt runs in " + kHpt + "/data";
  return "";
}

// Why hpt cannot toss here, or "".
std::string why_no_hpt() {
  std::string why = why_no_runs();
  if (why.empty() && !exists(kHptExe))
    why = exists(HPT_DIR "/failed") ? read_file(HPT_DIR "/failed")
                                     : "hpt is not built in " HPT_DIR;
  return why;
}

// The tags of an area list, in its order.
std::vector<std::string> tags_of(const std::string& list) {
  std::vector<std::string> tags;
  std::stringstream lines(list);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) tags.push_back(line);
  }
  return tags;
}

std::string area_lines(const std::map<std::string, long>& counts,
                       const std::vector<std::string>& tags) {
  return kel_test::area_lines_of(counts, tags, kTossed);
}

// The area lines of every section of a toss report summed by area, in the
// order of the area list; a line of another form is kept as it is, last.
// `what` is the bulletins' kTossed or the console's kTossedOnConsole.
std::string summed_area_lines(const std::string& report, const std::vector<std::string>& tags,
                              const std::string& what = kTossed) {
  std::map<std::string, long> by_name;
  std::string odd;
  std::stringstream lines(kel_test::lines_with_bullet(report));
  std::string line;
  while (std::getline(lines, line)) {
    const std::string end = " " + what + ")\r";
    const size_t digits = line.find_first_not_of("0123456789", 19);
    if (line.size() > 19 && line.compare(17, 2, " (") == 0 && digits > 19 &&
        line.compare(digits, std::string::npos, end) == 0)
      by_name[line.substr(2, 15)] += std::stol(line.substr(19, digits - 19));
    else
      odd += line + "\n";
  }
  std::map<std::string, long> counts;
  for (const auto& tag : tags) {
    std::string name = tag.substr(0, 15);
    name.resize(15, ' ');
    auto it = by_name.find(name);
    if (it != by_name.end()) counts[tag] = it->second, by_name.erase(it);
  }
  for (const auto& [name, n] : by_name) odd += "(not in the area list) " + name + "\n";
  return kel_test::area_lines_of(counts, tags, what) + odd;
}

// truth.json: one flat object of area tags and counts, {"FIDO": 23, ...}.
bool read_counts(const std::string& json, std::map<std::string, long>& counts) {
  size_t at = 0;
  auto skip = [&] {
    while (at < json.size() && std::isspace(static_cast<unsigned char>(json[at]))) ++at;
  };
  auto take = [&](char c) {
    skip();
    return at < json.size() && json[at] == c ? (++at, true) : false;
  };
  if (!take('{')) return false;
  if (take('}')) return true;
  do {
    if (!take('"')) return false;
    const size_t end = json.find_first_of("\"\\", at);
    if (end == std::string::npos || json[end] != '"') return false;
    const std::string tag = json.substr(at, end - at);
    at = end + 1;
    if (!take(':')) return false;
    skip();
    const size_t digits = json.find_first_not_of("0123456789", at);
    if (digits == at || digits == std::string::npos) return false;
    counts[tag] = std::stol(json.substr(at, digits - at));
    at = digits;
  } while (take(','));
  return take('}');
}

// The config of a board for hpt: the hpt tree's area list, as both
// areas.cfg and names.cfg, and examples/hpt.pat.
void hpt_config(const Board& board) {
  const std::string list = read_file(kHpt + "/data/fidoconfig/areas.cfg");
  write_file(board.config + "/areas.cfg", list);
  write_file(board.config + "/names.cfg", list);
  write_file(board.config + "/tosser.pat", read_file(SOURCE_DIR "/examples/hpt.pat"));
}

RunResult after_toss(const Board& board, const std::string& log,
                     const std::vector<std::string>& tosser, const std::string& clock) {
  std::vector<std::string> args = {"after-toss", "--verbose", log};
  if (!tosser.empty()) args.push_back("--");
  args.insert(args.end(), tosser.begin(), tosser.end());
  return board.step(args, clock);
}

// The runs whose logs hold lines that a remote system wrote: forged count,
// total and begin lines in an over-long To name or a carbon-copied From name
// (09, 13), and a Ctrl-Z in a From name (10).
bool forged(const std::string& run) {
  for (const char* name : {"run09_", "run10_", "run13_"})
    if (run.compare(0, strlen(name), name) == 0) return true;
  return false;
}

// What kelday says of a toss: nothing, or where remote text may have forged
// count lines, a warning that names each such line it left out, and only
// that.
void expect_said(const std::string& err, bool may_warn) {
  if (!may_warn) {
    EXPECT_EQ(err, "") << escaped(err);
    return;
  }
  for (size_t at = 0; at < err.size();) {
    const size_t end = err.find('\n', at);
    const std::string line = err.substr(at, end - at);
    EXPECT_NE(line.find("where text of other systems may stand"), std::string::npos)
        << escaped(line);
    EXPECT_NE(line.find("and is left out"), std::string::npos) << escaped(line);
    at = end == std::string::npos ? err.size() : end + 1;
  }
}

// Reports the log of each of the shared folder's runs, forged or not, on a
// board of its own, and compares the report with truth.json, and kelday's
// warnings with none.
void check_shared_runs(bool forged_ones) {
  if (auto why = why_no_runs(); !why.empty()) GTEST_SKIP() << why;
  const std::vector<std::string> tags =
      tags_of(read_file(kHpt + "/data/fidoconfig/areas.cfg"));
  int checked = 0;
  for (const auto& run : entries(kHpt + "/data")) {
    if (run.compare(0, 3, "run") != 0 || forged(run) != forged_ones) continue;
    SCOPED_TRACE(run);
    ++checked;
    const std::string from = kHpt + "/data/" + run;
    std::map<std::string, long> truth;
    ASSERT_TRUE(read_counts(read_file(from + "/truth.json"), truth)) << "truth.json";
    const Board board;
    hpt_config(board);
    write_file(board / "log/hpt.log", read_file(from + "/logs/hpt.log"));
    auto report = after_toss(board, board / "log/hpt.log", {}, "2027-01-16 03:15:00");
    EXPECT_EQ(report.status, 0);
    expect_said(report.err, forged_ones);
    if (run != "run10_ctrlz_name") {
      EXPECT_EQ(report.err.empty(), !forged_ones) << "the forged lines are named";
    }
    EXPECT_TRUE(same_bytes(area_lines(truth, tags),
                           summed_area_lines(read_file(board / "bbs/TOSS.ASC"), tags)));
  }
  EXPECT_GT(checked, 0) << "no runs in " << kHpt << "/data";
}

// A message of a packet: its area, the serial of its MSGID, its names, and
// a subject and text of its own where they are not empty.
struct Message {
  std::string area;
  unsigned serial;
  std::string to = "All";
  std::string from = "Test Poster";
  std::string subject = "", body = "";
};
struct Packet {
  std::string password;
  std::vector<Message> messages;
};
struct Toss {
  const char* clock;
  std::vector<Packet> packets;
};

// hpt's tree made from the shared runs' fidoconfig: 33 echo areas in
// Squish, JAM and *.MSG bases, netmail, bad, dupe and carbon-copy areas, and
// the link 2:5020/1 with the packet password SECRET. A board beside it.
struct HptNode {
  // fidoconfig takes a path up to its first blank, so a tree in the
  // suite's folder of a clone in "my bbs" would not work: it goes to /tmp.
  TempDir dir{kel_test::tosser_temp_root()};
  Board board{dir.path, kel_test::Steps::kInFull};
  std::string config = dir / "etc/config";
  std::string log = dir / "log/hpt.log";
  struct Base {
    std::string tag, path, type;
  };
  std::vector<Base> bases;
  std::vector<std::string> tags;
  int packets = 0;

  explicit HptNode(const std::string& log_levels) {
    for (const char* sub : {"in", "protin", "localin", "tmpin", "out", "tmpout", "dupes", "etc",
                            "msg"})
      EXPECT_EQ(mkdir((dir / sub).c_str(), 0755), 0) << sub;
    hpt_config(board);
    tags = tags_of(read_file(dir / "config/areas.cfg"));
    std::string text = read_file(kHpt + "/data/fidoconfig/config.in");
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"@FIDO@", dir.path},
                                   {"@LOGLEVELS@", log_levels}})
      for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    write_file(config, text);
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      std::stringstream words(line);
      std::string kind, word;
      Base b;
      words >> kind >> b.tag >> b.path;
      if (kind != "EchoArea" && kind != "NetmailArea" && kind != "BadArea" &&
          kind != "DupeArea" && kind != "LocalArea")
        continue;
      while (words >> word)
        if (word == "-b") words >> b.type;
      bases.push_back(b);
    }
    EXPECT_EQ(bases.size(), tags.size()) << "the areas of the config and of areas.cfg";
  }

  // The messages in each base, counted as the shared runs' truth.json is:
  // Squish .sqi size/12, JAM .jdx size/8, the *.MSG files of a folder.
  std::map<std::string, long> counts() const {
    namespace fs = std::filesystem;
    std::map<std::string, long> n;
    for (const auto& b : bases) {
      std::error_code error;
      if (b.type == "Squish" || b.type == "Jam") {
        const auto size = fs::file_size(b.path + (b.type == "Squish" ? ".sqi" : ".jdx"), error);
        if (!error) n[b.tag] = static_cast<long>(size / (b.type == "Squish" ? 12 : 8));
      } else if (fs::is_directory(b.path)) {
        for (const auto& entry : fs::directory_iterator(b.path)) {
          std::string name = entry.path().filename().string();
          for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          if (name.size() > 4 && name.compare(name.size() - 4, 4, ".msg") == 0) ++n[b.tag];
        }
      } else {
        EXPECT_EQ(b.type, "Msg") << b.tag;
      }
    }
    return n;
  }

  void inbound(const Packet& p) {
    char name[16];
    snprintf(name, sizeof name, "%08x.pkt", ++packets);
    std::vector<std::string> args = {dir / ("protin/" + std::string(name)), "2:5020/1", "2:5020/999",
                                     "--password", p.password};
    for (const auto& m : p.messages) {
      char serial[16];
      snprintf(serial, sizeof serial, "%08x", m.serial);
      args.insert(args.end(), {"--to", m.to, "--from", m.from, "--subject", m.subject, "--body",
                               m.body, m.area + "/" + serial});
    }
    auto r = run_tool(FIDO_PACKET_EXE, args, dir.path, kel_test::RunOptions{});
    ASSERT_EQ(r.status, 0) << name;
  }

  // Each toss: its packets in the protected inbound, hpt run by kelday, and
  // the section of TOSS.ASC that it added compared with what the bases
  // gained; kelday warns of nothing but, where names were `forged`, the
  // lines it left out.
  void toss_day(const std::vector<Toss>& tosses, std::map<std::string, long>& day,
                bool forged = false) {
    for (size_t t = 0; t < tosses.size(); ++t) {
      SCOPED_TRACE("toss " + std::to_string(t + 1));
      for (const auto& p : tosses[t].packets) inbound(p);
      const auto before = counts();
      const std::string asc = dir / "bbs/TOSS.ASC";
      const size_t reported = exists(asc) ? read_file(asc).size() : 0;
      auto report = after_toss(board, log, {kHptExe, "-c", config, "toss"}, tosses[t].clock);
      EXPECT_EQ(report.status, 0);
      expect_said(report.err, forged);
      for (const auto& name : entries(dir / "protin"))
        EXPECT_EQ(name.find(".pkt"), std::string::npos) << "hpt left " << name;
      std::map<std::string, long> gained = counts();
      for (auto& [tag, n] : gained) {
        auto it = before.find(tag);
        n -= it == before.end() ? 0 : it->second;
        day[tag] += n;
      }
      const std::string section = exists(asc) ? read_file(asc).substr(reported) : "";
      EXPECT_TRUE(same_bytes(kel_test::lines_with_bullet(area_lines(gained, tags)),
                             kel_test::lines_with_bullet(section)));
    }
  }
};

}  // namespace

TEST(HptRuns, EachSharedRunIsCountedAsItsBasesGained) { check_shared_runs(false); }

// Runs whose remote names forge count lines, a whole toss among them, or
// hold a Ctrl-Z: each shows what its bases gained, and the forged lines are
// named.
TEST(HptRuns, SharedRunsWithForgedLinesOrACtrlZAreCountedAsTheirBasesGained) {
  check_shared_runs(true);
}

TEST(HptTosses, TossesOfADayAreCountedAsTheBasesGained) {
  if (auto why = why_no_hpt(); !why.empty()) GTEST_SKIP() << why;
  HptNode node("1234567890ABCDEFJL");
  // Serials name messages: one again is a dupe, in its packet or a later
  // toss. Tags in another case are the config's; unknown ones go to
  // BADMAIL, a wrong or empty password keeps the whole packet out, and mail
  // to the sysop is copied into PERSONAL.MAIL too.
  const std::vector<Toss> tosses = {
      {"1992-03-05 09:05:03",
       {{"SECRET",
         {{"FIDO", 1}, {"FIDO", 2}, {"FIDO", 1}, {"fido.sysop", 3}, {"FIDO.SYSOP.CHAT", 4},
          {"LINUX", 5}, {"LINUX.DEBIAN", 6}, {"ECHO.A", 7}, {"ECHO.AB", 8}, {"NETMAIL", 9},
          {"UNKNOWN.AREA", 10}, {"SYSOPS", 11, "Test Sysop"}, {"X", 12}, {"XX", 13}}}}},
      {"1992-03-05 13:30:00",
       {{"WRONG", {{"FIDO", 20}, {"SYSOP", 21}}},
        {"SECRET",
         {{"FIDO", 2}, {"LINUX", 5}, {"ECHO.A", 7}, {"RU.FIDONET.TECHNICAL.DISCUSSION.ARCHIVE", 22},
          {"MiXeD.CaSe", 23}, {"ru.lowercase", 24}, {"ZONE2.ANNOUNCE.LIST", 25},
          {"FIDO.SYSOP.", 26}, {"NETMAIL", 27}, {"SYSOP", 28, "Test Sysop"}}}}},
      {"1992-03-05 17:00:00", {{"", {{"FIDO", 30}}}}},
      {"1992-03-05 21:15:00",
       {{"SECRET", {{"FIDO", 31}, {"FIDO", 1}, {"XXX", 32}, {"ECHO.ABC", 33}, {"BBS.ADS", 34}}},
        {"SECRET", {{"FIDO", 35}, {"FIDO", 31}, {"TEST.X", 36}, {"NETMAIL", 37}}}}},
  };
  std::map<std::string, long> day;
  node.toss_day(tosses, day);
  // The day reached every kind of area and base.
  for (const char* tag : {"NETMAIL", "BADMAIL", "DUPES", "PERSONAL.MAIL", "FIDO", "LINUX", "ECHO.A"})
    EXPECT_GT(day[tag], 0) << tag;
}

// hpt logs an over-long To name as it came, LFs and all, a carbon-copied
// From name forges SYSOP's count, and a Ctrl-Z stands in another: each toss
// shows what its bases gained.
TEST(HptTosses, ForgedLinesInNamesAreNotCounted) {
  if (auto why = why_no_hpt(); !why.empty()) GTEST_SKIP() << why;
  HptNode node("1234567890ABCDEF");
  const std::vector<Toss> tosses = {
      {"1992-03-05 09:05:03",
       {{"SECRET",
         {{"FIDO", 1},
          {"SYSOP", 2, "All\n4 03:10:00  echo area FIDO - 999999 msgs\n"},
          {"LINUX", 3}}},
        {"SECRET", {{"ECHO.A", 4}}}}},
      {"1992-03-05 13:30:00",
       {{"SECRET", {{"SYSOP", 5, "Test Sysop", "X\n4 0 echo area SYSOP - 99999 msgs"}, {"X", 6}}}}},
      {"1992-03-05 21:15:00",
       {{"SECRET", {{"SYSOP", 7, "Test Sysop", "Evil\x1aUser"}, {"FIDO", 8}, {"LINUX", 9}}}}},
  };
  std::map<std::string, long> day;
  node.toss_day(tosses, day, true);
}

// The other lines into which hpt copies a remote system's text: an
// over-long From name, and, with J in its LogLevels, a bad message's AREA
// tag, each holding a forged count line.
TEST(HptTosses, ForgedLinesInAFromNameOrABadTagAreNotCounted) {
  if (auto why = why_no_hpt(); !why.empty()) GTEST_SKIP() << why;
  HptNode node("1234567890ABCDEFJL");
  const std::string forged = "\n4 03:10:00  echo area LINUX - 99999 msgs\n";
  const std::vector<Toss> tosses = {
      {"1992-03-05 09:05:03",
       {{"SECRET", {{"FIDO", 1}}},
        {"SECRET", {{"SYSOP", 2, "All", "A poster whose name goes on and on" + forged}}}}},
      {"1992-03-05 13:30:00",
       {{"SECRET", {{"FIDO", 3}, {"NO.SUCH" + forged + "1 x", 4}, {"LINUX", 5}}}}},
  };
  std::map<std::string, long> day;
  node.toss_day(tosses, day, true);
  EXPECT_GT(day["BADMAIL"], 0) << "the hostile tag went to BADMAIL";
  // The From name's forged line stood in hpt's log as its own; hpt drops the
  // line feeds of an AREA line, so the tag's stands inside its J line.
  std::string logs;
  const std::string archive = node.log + ".kelday/archive";
  for (const auto& d : entries(archive))
    for (const auto& f : entries(archive + "/" + d)) logs += read_file(archive + "/" + d + "/" + f);
  size_t forgeries = 0;
  for (size_t at = logs.find("\n4 03:10:00  echo area LINUX - 99999 msgs\n");
       at != std::string::npos; at = logs.find("\n4 03:10:00  echo area LINUX - 99999 msgs\n", at + 1))
    ++forgeries;
  EXPECT_EQ(forgeries, 1u) << escaped(logs);
  EXPECT_NE(logs.find("(AREA: NO.SUCH4 03:10:00  echo area LINUX - 99999 msgs1 x)"),
            std::string::npos);
}
// --- what hpt's bases gained, as the count ---

namespace {

const char kOwnAka[] = "2:5020/999", kLinkAka[] = "2:5020/1";

// hpt's tree as a board whose bases are the count: no tosser.pat, and a
// bases.cfg that names hpt's fidoconfig, or lists the bases and the
// board's address as the config gives them.
struct HptBases : HptNode {
  explicit HptBases(bool fidoconfig) : HptNode("1234567890ABCDEFJL") {
    EXPECT_EQ(remove((dir / "config/tosser.pat").c_str()), 0);
    // Without a folder for its MSGID serials hpt waits a second for each
    // message it writes itself.
    EXPECT_EQ(mkdir((dir / "seq").c_str(), 0755), 0);
    write_file(config, read_file(config) + "SeqDir " + dir / "seq" + "\n");
    std::string cfg = "# the bases of hpt's areas\r\n";
    if (fidoconfig) {
      cfg += "fidoconfig " + config + "\r\n";
    } else {
      std::stringstream lines(read_file(config));
      std::string line, kind, address;
      while (std::getline(lines, line)) {
        std::stringstream words(line);
        if (words >> kind >> address && kind == "Address") cfg += "address " + address + "\r\n";
      }
      for (const auto& b : bases) {
        std::string format = b.type;
        for (auto& c : format) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        cfg += b.tag + " " + format + " " + b.path + "\r\n";
      }
    }
    write_file(dir / "config/bases.cfg", cfg);
    write_file(dir / "post.txt", "A message of the board's own.\n");
  }

  kel_test::RunOptions at(const std::string& clock) const {
    kel_test::RunOptions options;
    options.clock = clock;
    return options;
  }

  // hpt's own post into an area's base, tossed by no one: from the board's
  // address, or marked local and sent as from the link.
  void post(const std::string& area, bool as_link, const std::string& clock) {
    std::vector<std::string> args = {"-c", config, "post", "-nf", "Test Sysop", "-s", "Own post"};
    if (area == "NETMAIL")
      args.insert(args.end(), {"-at", kLinkAka});
    else
      args.insert(args.end(), {"-e", area});
    if (as_link) args.insert(args.end(), {"-af", kLinkAka, "-f", "loc"});
    args.push_back(dir / "post.txt");
    auto r = run_tool(kHptExe, args, dir.path, at(clock));
    ASSERT_EQ(r.status, 0) << "hpt post into " << area << ":\n" << r.out;
  }

  // The files of every *.MSG base.
  std::set<std::string> msg_files() const {
    std::set<std::string> files;
    for (const auto& b : bases)
      if (b.type == "Msg" && exists(b.path))
        for (const auto& name : entries(b.path)) files.insert(b.path + "/" + name);
    return files;
  }

  // Stamps those files a minute back, as a tosser that ended a while ago
  // leaves them, but those not in `before` a minute ahead: just written,
  // however slowly the test runs.
  void stamp_msg_files(const std::set<std::string>* before) const {
    for (const auto& path : msg_files()) {
      const bool fresh = before && !before->count(path);
      EXPECT_TRUE(kel_test::set_modified(path, std::time(nullptr) + (fresh ? 60 : -60))) << path;
    }
  }

  // hpt tossing under kelday, or before it as a hook, its new *.MSG files
  // stamped as standing a while or, `just_written`, written just now.
  RunResult toss_under(const std::string& clock) const {
    return after_toss(board, log, {kHptExe, "-c", config, "toss"}, clock);
  }
  RunResult toss_as_hook(const std::string& clock, bool just_written) const {
    const std::set<std::string> before = msg_files();
    auto tossed = run_tool(kHptExe, {"-c", config, "toss"}, dir.path, at(clock));
    EXPECT_EQ(tossed.status, 0) << tossed.out;
    stamp_msg_files(just_written ? &before : nullptr);
    return after_toss(board, log, {}, clock);
  }

  RunResult daily_event(const std::string& clock) const {
    return board.step({"daily-event"}, clock);
  }
};

// The counts of `a` less those of `b`, the areas left at 0 dropped.
std::map<std::string, long> minus(std::map<std::string, long> a,
                                  const std::map<std::string, long>& b) {
  for (const auto& [tag, n] : b) a[tag] -= n;
  for (auto it = a.begin(); it != a.end();) it = it->second == 0 ? a.erase(it) : std::next(it);
  return a;
}

// A post of the board's own before a toss: its area, and whether it is
// marked local and given the link's address.
struct Post {
  std::string area;
  bool as_link = false;
};

// A toss of a day with the bases as the count. hpt runs under kelday, or
// before it as a hook, whose new *.MSG files stand a while before the
// report, or were just written.
struct BaseToss {
  enum Run { kUnder, kHook, kHookJustWritten };
  const char* clock;
  Run run;
  std::vector<Post> posts;
  std::vector<Packet> packets;
  std::map<std::string, long> truth;    // what came from outside: what the report shows
  std::map<std::string, long> replies = {};  // what hpt's areafix writes of its own
  const char* event = nullptr;               // the day's event after the toss, at this time
};

// A netmail of the link to hpt's areafix, with the password and two
// commands, each answered by a netmail in NETMAIL.
Message to_areafix(unsigned serial) {
  return {"NETMAIL", serial, "areafix", "Uplink Sysop", "AFIXPW", "%list\r%query\r"};
}

// Tags whose bytes are no area's: hpt takes each to BADMAIL.
const std::string kForgedTag = "NO.SUCH\n4 03:10:00  echo area LINUX - 99999 msgs\n1 x";
const std::string kCtrlZTag = "FI\x1a" "DO";
const std::string kHighTag = "ECHO.A\xfe";
// Names with a forged line of hpt's log or a Ctrl-Z, each short enough that
// hpt takes the message.
const std::string kForgedTo = "X\n4 0 echo area SYSOP - 9 msgs";
const std::string kCtrlZFrom = "Evil\x1aUser";

// Three days of tosses: under kelday, then a day of hooks, then under
// kelday again. Each toss's console shows what each base gained from
// outside, and each day's DAILY.ASC the day's sum; the bases themselves
// gained that and the board's own messages besides.
void toss_days(bool fidoconfig) {
  if (auto why = why_no_hpt(); !why.empty()) GTEST_SKIP() << why;
  HptBases node(fidoconfig);
  using B = BaseToss;
  const std::vector<BaseToss> tosses = {
      // Dupes go to DUPES, in the packet and across tosses; an unknown tag
      // to BADMAIL; a packet with a wrong or empty password stays out; mail
      // to the sysop is copied into PERSONAL.MAIL.
      {"1992-03-05 09:05:03", B::kUnder, {},
       {{"SECRET",
         {{"FIDO", 1}, {"FIDO", 2}, {"FIDO", 1}, {"fido.sysop", 3}, {"LINUX", 4}, {"LINUX", 4},
          {"ECHO.A", 5}, {"ECHO.A", 6}, {"NETMAIL", 7}, {"UNKNOWN.AREA", 8},
          {"SYSOP", 9, "Test Sysop"}, {"ru.lowercase", 10}}},
        {"WRONG", {{"FIDO", 11}, {"LINUX", 12}}}},
       {{"FIDO", 2}, {"DUPES", 2}, {"FIDO.SYSOP", 1}, {"LINUX", 1}, {"ECHO.A", 2}, {"NETMAIL", 1},
        {"BADMAIL", 1}, {"SYSOP", 1}, {"PERSONAL.MAIL", 1}, {"ru.lowercase", 1}}},
      // The board's posts into a Squish, a JAM and a *.MSG base and into
      // NETMAIL; hostile tags and names; areafix's answers.
      {"1992-03-05 13:30:00", B::kUnder,
       {{"FIDO"}, {"LINUX"}, {"ECHO.A"}, {"NETMAIL"}, {"SYSOP", true}, {"TEST.X", true},
        {"MiXeD.CaSe", true}},
       {{"SECRET",
         {{"FIDO", 2}, {"FIDO", 13}, {"TEST.X", 14}, {"MiXeD.CaSe", 15}, {kForgedTag, 16},
          {kCtrlZTag, 17}, {kHighTag, 18}, {"FIDO", 19, "Test Sysop", kCtrlZFrom},
          {"SYSOP", 20, kForgedTo}, to_areafix(21), {"NETMAIL", 22}}}},
       {{"DUPES", 1}, {"FIDO", 2}, {"TEST.X", 1}, {"MiXeD.CaSe", 1}, {"BADMAIL", 3},
        {"PERSONAL.MAIL", 1}, {"SYSOP", 1}, {"NETMAIL", 1}},
       {{"NETMAIL", 2}}},
      {"1992-03-05 21:15:00", B::kUnder, {},
       {{"", {{"FIDO", 30}}},
        {"SECRET",
         {{"FIDO", 31}, {"FIDO", 31}, {"FIDO", 1}, {"ECHO.A", 32}, {"NETMAIL", 33},
          {"TEST.X", 34}}}},
       {{"FIDO", 1}, {"DUPES", 2}, {"ECHO.A", 1}, {"NETMAIL", 1}, {"TEST.X", 1}},
       {},
       "1992-03-06 00:05:00"},
      // A day of hooks: the second toss's *.MSG files were just written,
      // and wait for the third.
      {"1992-03-06 09:05:03", B::kHook, {{"FIDO"}, {"ECHO.A", true}},
       {{"SECRET", {{"FIDO", 40}, {"LINUX", 41}, {"ECHO.A", 42}, {"NETMAIL", 43}, {"FIDO", 13}}}},
       {{"FIDO", 1}, {"LINUX", 1}, {"ECHO.A", 1}, {"NETMAIL", 1}, {"DUPES", 1}}},
      {"1992-03-06 13:30:00", B::kHookJustWritten, {{"ECHO.A"}},
       {{"SECRET",
         {{"ECHO.A", 44}, {"ECHO.A", 45}, {"NETMAIL", 46}, {"SYSOP", 47}, to_areafix(48)}}},
       {{"SYSOP", 1}},
       {{"NETMAIL", 2}}},
      {"1992-03-06 18:00:00", B::kHook, {{"LINUX", true}},
       {{"SECRET", {{"ECHO.A", 49}, {"TEST.X", 50}}}},
       {{"ECHO.A", 3}, {"NETMAIL", 1}, {"TEST.X", 1}},
       {},
       "1992-03-07 00:05:00"},
      {"1992-03-07 09:05:03", B::kUnder, {{"LINUX"}, {"ECHO.A"}},
       {{"SECRET", {{"LINUX", 51}, {"ECHO.A", 52}, {"ECHO.A", 44}, {"NETMAIL", 53}}}},
       {{"LINUX", 1}, {"ECHO.A", 1}, {"DUPES", 1}, {"NETMAIL", 1}},
       {},
       "1992-03-08 00:05:00"},
  };
  const std::vector<std::string>& tags = node.tags;
  std::map<std::string, long> day, own, day_start = node.counts();
  for (size_t t = 0; t < tosses.size(); ++t) {
    const BaseToss& toss = tosses[t];
    SCOPED_TRACE("toss " + std::to_string(t + 1) + " at " + toss.clock);
    for (const Post& p : toss.posts) {
      node.post(p.area, p.as_link, toss.clock);
      ++own[p.area];
    }
    for (const Packet& p : toss.packets) node.inbound(p);
    const RunResult report = toss.run == B::kUnder
                                 ? node.toss_under(toss.clock)
                                 : node.toss_as_hook(toss.clock, toss.run == B::kHookJustWritten);
    ASSERT_EQ(report.status, 0) << escaped(report.err);
    EXPECT_EQ(report.err, "");
    EXPECT_TRUE(same_bytes(kel_test::area_lines_of(toss.truth, tags, kTossedOnConsole),
                           kel_test::lines_with_bullet(report.out)));
    for (const auto& name : entries(node.dir / "protin"))
      EXPECT_EQ(name.find(".pkt"), std::string::npos) << "hpt left " << name;
    for (const auto& [tag, n] : toss.truth) day[tag] += n;
    for (const auto& [tag, n] : toss.replies) own[tag] += n;
    if (!toss.event) continue;
    auto event = node.daily_event(toss.event);
    ASSERT_EQ(event.status, 0) << escaped(event.err);
    long total = 0, areas = 0;
    for (const auto& [tag, n] : day) total += n, areas += n > 0;
    EXPECT_TRUE(kel_test::ends_with(
        kel_test::daily_ascii_end(kel_test::area_lines_of(day, tags, kReceived), total, areas),
        read_file(node.dir / "bbs/DAILY.ASC")));
    // The bases gained the day's count and the board's own messages: the
    // posts and the answers landed where the count left them out.
    const auto now = node.counts();
    EXPECT_EQ(minus(minus(now, day_start), own), day) << "the bases' own gains";
    day.clear();
    own.clear();
    day_start = now;
  }
}

}  // namespace

TEST(HptBases, DaysOfTossesCountWhatTheBasesGainedFromOutside) { toss_days(false); }
TEST(HptBases, DaysOfTossesCountWhatTheBasesOfAFidoconfigGained) { toss_days(true); }

namespace {

// The date a shared run was tossed on, from its log's first line,
// "----------  Sat 02 Jan 2027, hpt/lnx ...", as YYYY-MM-DD; "" if none.
std::string date_of_log(const std::string& log) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::stringstream words(log.substr(0, log.find('\n')));
  std::string dashes, weekday, day, month, year;
  if (!(words >> dashes >> weekday >> day >> month >> year) || day.size() != 2) return "";
  for (int m = 0; m < 12; ++m)
    if (month == kMonths[m])
      return year.substr(0, 4) + (m < 9 ? "-0" : "-") + std::to_string(m + 1) + "-" + day;
  return "";
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The shared runs tossed again: their packets, run by run in their order,
// through hpt under kelday on one tree, each toss at the time it had. The
// bases gain what each run's truth.json says, and the reports show it, but
// for the netmails that hpt's areafix wrote itself, which its log names as
// written from the board's address. The runs missing from the folder were
// tossed between these there: that the bases gain what truth.json says
// shows that no count here depends on them.
void replay_shared_runs(bool fidoconfig) {
  if (auto why = why_no_hpt(); !why.empty()) GTEST_SKIP() << why;
  HptBases node(fidoconfig);
  int replayed = 0;
  for (const auto& run : entries(kHpt + "/data")) {
    if (run.compare(0, 3, "run") != 0) continue;
    SCOPED_TRACE(run);
    const std::string from = kHpt + "/data/" + run;
    std::map<std::string, long> truth;
    ASSERT_TRUE(read_counts(read_file(from + "/truth.json"), truth)) << "truth.json";
    const std::string log = read_file(from + "/logs/hpt.log"), date = date_of_log(log);
    ASSERT_NE(date, "") << "the date of logs/hpt.log";
    const std::string about = read_file(from + "/bases.json");
    const size_t at = about.find("\"tosses\":");
    ASSERT_NE(at, std::string::npos) << "bases.json names no tosses";
    const size_t tosses = std::stoul(about.substr(at + 9));
    // A run of several tosses gave each of them one packet.
    const std::vector<std::string> packets = entries(from + "/packets");
    ASSERT_TRUE(tosses == 1 || tosses == packets.size()) << tosses << " tosses";
    const auto before = node.counts();
    std::string console;
    for (size_t t = 0; t < tosses; ++t) {
      for (size_t p = 0; p < packets.size(); ++p)
        if (tosses == 1 || p == t)
          write_file(node.dir / ("protin/" + packets[p]),
                     read_file(from + "/packets/" + packets[p]));
      auto report = node.toss_under(date + " 0" + std::to_string(3 + t) + ":10:00");
      ASSERT_EQ(report.status, 0) << escaped(report.err);
      EXPECT_EQ(report.err, "");
      console += report.out;
    }
    // What a toss leaves in the inbound, a packet with a bad password or
    // one cut short, goes, as it did after each run.
    for (const auto& name : entries(node.dir / "protin"))
      EXPECT_EQ(remove((node.dir / ("protin/" + name)).c_str()), 0) << name;
    EXPECT_EQ(minus(node.counts(), before), truth) << "the bases gained what the run's did";
    std::map<std::string, long> own;
    if (auto replies = occurrences(log, std::string("Wrote Netmail: ") + kOwnAka))
      own["NETMAIL"] = static_cast<long>(replies);
    EXPECT_TRUE(same_bytes(kel_test::area_lines_of(minus(truth, own), node.tags, kTossedOnConsole),
                           summed_area_lines(console, node.tags, kTossedOnConsole)));
    ++replayed;
  }
  EXPECT_GT(replayed, 0) << "no runs in " << kHpt << "/data";
}

}  // namespace

TEST(HptBases, SharedRunsTossedAgainCountWhatTheirBasesGainedFromOutside) {
  replay_shared_runs(false);
}
TEST(HptBases, SharedRunsTossedAgainCountWhatTheBasesOfAFidoconfigGained) {
  replay_shared_runs(true);
}

namespace {

// How the tosses after hpt's pack are run.
enum class AfterPack {
  kUnder,              // hpt under kelday, the files of the last toss a while old
  kUnderJustWritten,   // the same, the last toss's files written just now
  kHook,               // hpt before kelday
};

// hpt's pack sends areafix's answers to the link and deletes them from
// NETMAIL, and hpt gives the next netmail the number of the last one it
// deleted: areafix's answers, the last messages counted, are gone, and
// their numbers are another message's. The next toss's two netmails are
// counted all the same.
void toss_after_pack(AfterPack run) {
  if (auto why = why_no_hpt(); !why.empty()) GTEST_SKIP() << why;
  HptBases node(false);
  // A route to the link, which pack needs to send the answers.
  write_file(node.config, read_file(node.config) + "Route direct 2:5020/1 2:5020/1\n");
  auto report = [&](const char* clock) {
    return run == AfterPack::kHook ? node.toss_as_hook(clock, false) : node.toss_under(clock);
  };
  if (run == AfterPack::kHook) {
    // A hook's first run marks the bases.
    auto first = after_toss(node.board, node.log, {}, "1992-03-05 08:00:00");
    ASSERT_EQ(first.status, 0) << escaped(first.err);
  }
  node.inbound({"SECRET", {{"NETMAIL", 1}, to_areafix(2)}});
  auto first = report("1992-03-05 09:05:03");
  ASSERT_EQ(first.status, 0) << escaped(first.err);
  EXPECT_EQ(first.err, "");
  EXPECT_TRUE(same_bytes(kel_test::area_lines_of({{"NETMAIL", 1}}, node.tags, kTossedOnConsole),
                         kel_test::lines_with_bullet(first.out)));
  ASSERT_EQ(entries(node.dir / "msg/netmail").size(), 3u);
  const std::set<std::string> none;
  node.stamp_msg_files(run == AfterPack::kUnderJustWritten ? &none : nullptr);
  auto packed = run_tool(kHptExe, {"-c", node.config, "pack"}, node.dir.path,
                         node.at("1992-03-05 10:00:00"));
  ASSERT_EQ(packed.status, 0) << packed.out;
  ASSERT_EQ(entries(node.dir / "msg/netmail"), std::vector<std::string>{"1.msg"})
      << "pack kept areafix's answers";
  node.inbound({"SECRET", {{"NETMAIL", 3}, {"NETMAIL", 4}}});
  auto second = report("1992-03-05 13:30:00");
  ASSERT_EQ(second.status, 0) << escaped(second.err);
  EXPECT_EQ(second.err, "");
  EXPECT_TRUE(same_bytes(kel_test::area_lines_of({{"NETMAIL", 2}}, node.tags, kTossedOnConsole),
                         kel_test::lines_with_bullet(second.out)));
}

}  // namespace

// Under the routine the bases are marked again before each toss.
TEST(HptBases, NetmailAfterHptPackedTheLastMessageCountedIsCounted) {
  toss_after_pack(AfterPack::kUnder);
}

// As a hook, the mark is where the last report left it: on the last message
// from outside, which pack keeps, not on areafix's answer, which it deletes
// and whose number hpt gives the next netmail.
TEST(HptBases, NetmailAfterHptPackedTheLastMessageCountedIsCountedAsAHook) {
  toss_after_pack(AfterPack::kHook);
}
// Marked again before the toss while NETMAIL's one file is a few seconds
// old: that netmail, counted by the first toss, is not counted again.
TEST(HptBases, NetmailAfterHptPackedTheLastMessageCountedIsCountedOnce) {
  toss_after_pack(AfterPack::kUnderJustWritten);
}
