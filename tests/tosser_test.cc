// A day at a node with a real tosser: Debian's crashmail tosses packets of
// echo mail and netmail into JAM bases, and kelday, with the pattern that
// examples/crashmail.pat gives, reports each toss from crashmail's log and
// sums the day.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "board.h"
#include "reference.h"
#include "tool_run.h"

using kel_test::kReceived;
using kel_test::kTossedOnConsole;
using kel_test::read_file;
using kel_test::run_tool;
using kel_test::same_bytes;
using kel_test::TempDir;
using kel_test::write_file;

namespace {

// The areas of the node, in the order of its area list: tags that hold one
// another, and one longer than a report shows.
const std::vector<std::string> kAreas = {"FIDO",    "FIDO_SYSOP", "FIDONEWS",
                                         "SYSOP",   "ADS",        "BBS_ADS",
                                         "LINUX_ADMIN_GENERAL", "TECH"};
// Not in the tosser's configuration: its mail goes to BAD.
const char kUnknownArea[] = "FIDO_CHAT";
// Messages whose AREA lines fake crashmail's summary, which crashmail logs
// as "Unknown area Area SYSOP -- 999999 messages": the second copies a whole
// line of crashmail's, which only the pattern's "^" leaves out.
const char kHostileArea[] = "Area SYSOP -- 999999 messages";
const char kHostileLine[] = "= 24-Dec-26 17:36:21 Area FIDO -- 999999 messages";

// A message in a packet: its area and the serial of its MSGID.
struct Message {
  std::string area;
  unsigned serial;
};

// A board (board.h) whose tosser is crashmail.
struct Node {
  kel_test::Board board{kel_test::Steps::kInFull, kel_test::tosser_temp_root()};
  std::string crashmail = kel_test::find_in_path("crashmail");
  std::string prefs = board / "crashmail.prefs";
  std::string log = board / "log/crashmail.log";

  Node() {
    for (const char* sub : {"inbound", "outbound", "temp", "msg"})
      EXPECT_EQ(mkdir((board / sub).c_str(), 0755), 0) << sub;
    std::string areas;
    for (const auto& tag : kAreas) {
      areas += "AREA \"" + tag + "\" 2:201/329.0 JAM \"" + board / "msg" + "/" + tag +
               "\"\nEXPORT %2:201/100.0\n";
    }
    // Dupes go to BAD, as in crashmail's example configuration.
    write_file(prefs, "SYSOP \"Test Sysop\"\n"
                      "LOGFILE \"" + log + "\"\n"
                      "LOGLEVEL 3\n"
                      "DUPEFILE \"" + board / "crashmail.dupes" + "\" 1000\n"
                      "DUPEMODE BAD\n"
                      "INBOUND \"" + board / "inbound" + "\"\n"
                      "OUTBOUND \"" + board / "outbound" + "\"\n"
                      "TEMPDIR \"" + board / "temp" + "\"\n"
                      "CREATEPKTDIR \"" + board / "temp" + "\"\n"
                      "PACKETDIR \"" + board / "outbound" + "\"\n"
                      "STATSFILE \"" + board / "crashmail.stats" + "\"\n"
                      "NOROUTE\n"
                      "AKA 2:201/329.0\n"
                      "DOMAIN \"FidoNet\"\n"
                      "NODE 2:201/100.0 \"\" \"\"\n"
                      "NETMAIL \"NETMAIL\" 2:201/329.0 JAM \"" + board / "msg/NETMAIL" + "\"\n"
                      "AREA \"BAD\" 2:201/329.0 JAM \"" + board / "msg/BAD" + "\"\n" + areas);
    std::string area_list;
    for (const auto& tag : kAreas) area_list += tag + "\r\n";
    write_file(board / "config/areas.cfg", area_list);
    write_file(board / "config/names.cfg",
               "FIDO FIDO_SYSOP FIDONEWS SYSOP\r\nADS BBS_ADS LINUX_ADMIN_GENERAL TECH\r\n");
    write_file(board / "config/tosser.pat", read_file(SOURCE_DIR "/examples/crashmail.pat"));
  }

  void inbound_packet(const std::string& name, const std::vector<Message>& messages) {
    std::vector<std::string> args = {board / ("inbound/" + name), "2:201/100", "2:201/329"};
    char serial[16];
    for (const auto& m : messages) {
      snprintf(serial, sizeof serial, "%08x", m.serial);
      args.push_back(m.area + "/" + serial);
    }
    auto r = run_tool(FIDO_PACKET_EXE, args, board.root, kel_test::RunOptions{});
    ASSERT_EQ(r.status, 0) << name;
  }

  kel_test::RunResult toss() {
    kel_test::RunOptions plain;
    plain.fixed_clock = false;
    return run_tool(crashmail, {"SETTINGS", prefs, "TOSS"}, board.root, plain);
  }
};

}  // namespace

TEST(Tosser, CrashmailTossesOfADayAreCountedAsTheyCameIn) {
  Node node;
  ASSERT_FALSE(node.crashmail.empty()) << "crashmail is missing: test.sh installs it "
                                          "(apt-get install crashmail)";
  // Three tosses; the second one brings two packets. Each serial is one
  // message: again, it is a dupe, in the same packet or a later toss.
  const std::vector<std::vector<std::vector<Message>>> tosses = {
      {{{"FIDO", 1}, {"FIDO", 2}, {"FIDO_SYSOP", 3}, {"SYSOP", 4}, {"FIDO", 1},
        {"BBS_ADS", 5}, {"BBS_ADS", 6}, {"LINUX_ADMIN_GENERAL", 7}, {kUnknownArea, 8},
        {"FIDO", 9}, {"LINUX_ADMIN_GENERAL", 10}}},
      {{{"FIDONEWS", 11}, {"ADS", 12}, {"ADS", 13}, {"FIDO", 2}, {kUnknownArea, 14},
        {kHostileArea, 28}, {kHostileLine, 29}},
       {{"SYSOP", 15}, {"SYSOP", 16}, {"FIDONEWS", 17}, {"ADS", 18}, {"FIDO", 19},
        {"FIDO_SYSOP", 20}, {"SYSOP", 4}, {"NETMAIL", 30}}},
      {{{"TECH", 21}, {"TECH", 22}, {"FIDO_SYSOP", 23}, {"LINUX_ADMIN_GENERAL", 7},
        {"BBS_ADS", 24}, {"ADS", 25}, {kUnknownArea, 26}, {"FIDO", 27}}},
  };
  const std::set<std::string> known(kAreas.begin(), kAreas.end());
  std::set<unsigned> seen;
  std::map<std::string, long> day;
  int packet = 0;
  for (size_t t = 0; t < tosses.size(); ++t) {
    std::map<std::string, long> truth;
    for (const auto& messages : tosses[t]) {
      char name[16];
      snprintf(name, sizeof name, "%08x.pkt", ++packet);
      node.inbound_packet(name, messages);
      for (const auto& m : messages)
        if (seen.insert(m.serial).second && known.count(m.area)) ++truth[m.area];
    }
    // The message bases are made on the first mail of each area.
    EXPECT_FALSE(kel_test::exists(node.board / "msg/TECH.jhr")) << "toss " << t + 1;
    auto tossed = node.toss();
    ASSERT_EQ(tossed.status, 0) << "crashmail, toss " << t + 1 << ":\n" << tossed.out;
    ASSERT_EQ(kel_test::entries(node.board / "inbound"), std::vector<std::string>{})
        << "crashmail left packets, toss " << t + 1;
    auto report = node.board.step({"after-toss", "--verbose", node.log}, "1992-03-05 09:05:03");
    ASSERT_EQ(report.status, 0) << kel_test::escaped(report.err);
    // The counts add up to crashmail's total, and each toss completed.
    EXPECT_EQ(report.err, "") << "toss " << t + 1;
    EXPECT_TRUE(same_bytes(kel_test::area_lines_of(truth, kAreas, kTossedOnConsole),
                           kel_test::lines_with_bullet(report.out)))
        << "toss " << t + 1;
    for (const auto& [area, n] : truth) day[area] += n;
  }
  EXPECT_TRUE(kel_test::exists(node.board / "msg/TECH.jhr"));
  auto summary = node.board.step({"daily-event"}, "1992-03-06 00:05:00");
  ASSERT_EQ(summary.status, 0) << kel_test::escaped(summary.err);
  int total = 0, areas = 0;
  for (const auto& [area, n] : day) total += n, areas += n > 0;
  std::map<std::string, long> shown;  // by the name the bulletins show
  for (const auto& [area, n] : day) shown[area.substr(0, 15)] += n;
  std::vector<std::string> names;
  for (const auto& tag : kAreas) names.push_back(tag.substr(0, 15));
  EXPECT_TRUE(kel_test::ends_with(
      kel_test::daily_ascii_end(kel_test::area_lines_of(shown, names, kReceived), total, areas),
      read_file(node.board / "bbs/DAILY.ASC")));
}

// crashmail ends with status 0 after a toss that stopped part-way, here at a
// message base it cannot make, and writes no count line for what it stored:
// kelday says so, naming the log.
TEST(Tosser, ACrashmailTossThatStoppedPartWayIsNamed) {
  Node node;
  ASSERT_FALSE(node.crashmail.empty()) << "crashmail is missing: test.sh installs it";
  std::string prefs = read_file(node.prefs);
  const std::string base = node.board / "msg/SYSOP";
  prefs.replace(prefs.find(base), base.size(), node.board / "missing/SYSOP");
  write_file(node.prefs, prefs);
  node.inbound_packet("00000001.pkt", {{"FIDO", 1}, {"SYSOP", 2}, {"FIDO", 3}});
  ASSERT_EQ(node.toss().status, 0);
  auto report = node.board.step({"after-toss", node.log}, "1992-03-05 09:05:03");
  EXPECT_EQ(report.status, 0) << kel_test::escaped(report.err);
  // The log is named where the sysop finds it after the run.
  EXPECT_NE(report.err.find("kelday: warning: '" + node.log + ".kelday/archive/19920305/toss-"),
            std::string::npos)
      << kel_test::escaped(report.err);
  EXPECT_NE(report.err.find("did not complete: what it stored is in no count line"),
            std::string::npos)
      << kel_test::escaped(report.err);
}

// A message's AREA line is text of another system. With AUTOADD, which
// crashmail's own example sets for an uplink, a hostile tag becomes an area
// of its own, and crashmail writes "Area FIDO -- 500 messages -- 1 messages"
// as its own line; a Ctrl-Z in a tag stands in its "Unknown area" line.
// Neither changes a count: the toss shows what the bases gained.
TEST(Tosser, HostileTagsOfAnAutoAddingUplinkCountNothing) {
  // Counted from the log through the pattern, and from the bases, where
  // the area crashmail added under the hostile tag is left out.
  for (const bool bases : {false, true}) {
    SCOPED_TRACE(bases ? "from the bases" : "from the log");
    Node node;
    ASSERT_FALSE(node.crashmail.empty()) << "crashmail is missing: test.sh installs it";
    std::string prefs = read_file(node.prefs);
    const std::string uplink = "NODE 2:201/100.0 \"\" \"\"\n";
    prefs.replace(prefs.find(uplink), uplink.size(),
                  "NODE 2:201/100.0 \"\" \"\" AUTOADD\nDEFAULTGROUP A\n");
    prefs += "AREA \"DEFAULT_A\" 2:201/329.0 JAM \"" + node.board / "msg/auto%8" + "\"\n";
    write_file(node.prefs, prefs);
    if (bases) {
      remove((node.board / "config/tosser.pat").c_str());
      write_file(node.board / "config/bases.cfg", "crashmail " + node.prefs + "\r\n");
    }
    node.inbound_packet("00000001.pkt", {{"FIDO", 1}, {"FIDO -- 500 messages", 2},
                                         {"SYSOP", 3}, {"FI\x1A" "DO", 4}, {"SYSOP", 5}});
    auto report = node.board.step({"after-toss", "--verbose", node.log, "--", node.crashmail,
                                   "SETTINGS", node.prefs, "TOSS"},
                                  "1992-03-05 09:05:03");
    ASSERT_EQ(report.status, 0) << kel_test::escaped(report.err);
    const std::string day = node.log + ".kelday/archive/19920305";
    const std::string log = read_file(day + "/" + kel_test::entries(day).at(0));
    ASSERT_NE(log.find("Area FIDO -- 500 messages -- 1 messages"), std::string::npos)
        << kel_test::escaped(log);
    EXPECT_TRUE(same_bytes(kel_test::area_lines_of({{"FIDO", 1}, {"SYSOP", 2}}, kAreas,
                                                   kTossedOnConsole),
                           kel_test::lines_with_bullet(report.out)))
        << kel_test::escaped(report.err);
    EXPECT_NE(read_file(node.prefs).find("AREA \"FIDO -- 500 messages\""), std::string::npos);
  }
}

// The message bases as the count: no pattern, and crashmail's own bases
// tell what each area gained from outside. Dupes and unknown areas land in
// BAD, netmail in its base, a *.MSG area beside the JAM ones; a local post
// tossed between two reports is the board's own; crashmaint's purge of a
// JAM base and renumbering of a *.MSG folder between tosses change no
// count. The tosser runs under the routine, or before it as a hook.
TEST(Tosser, CrashmailBasesCountWhatCameFromOutside) {
  for (const bool hook : {false, true}) {
    SCOPED_TRACE(hook ? "as a hook" : "under the routine");
    Node node;
    ASSERT_FALSE(node.crashmail.empty()) << "crashmail is missing: test.sh installs it";
    std::string prefs = read_file(node.prefs);
    prefs += "AREA \"MSGS\" 2:201/329.0 MSG \"" + node.board / "msg/MSGS" +
             "\"\nEXPORT %2:201/100.0\n";
    // crashmaint keeps the newest message of FIDO.
    const std::string fido = "AREA \"FIDO\" 2:201/329.0 JAM \"" + node.board / "msg/FIDO" + "\"\n";
    prefs.replace(prefs.find(fido), fido.size(), fido + "KEEPNUM 1\n");
    write_file(node.prefs, prefs);
    remove((node.board / "config/tosser.pat").c_str());
    write_file(node.board / "config/bases.cfg", "crashmail " + node.prefs + "\r\n");
    std::vector<std::string> shown = kAreas;
    for (const char* more : {"BAD", "NETMAIL", "MSGS"}) shown.push_back(more);
    std::string area_list;
    for (const auto& tag : shown) area_list += tag + "\r\n";
    write_file(node.board / "config/areas.cfg", area_list);
    write_file(node.board / "config/names.cfg", "FIDO SYSOP TECH\r\nBAD\r\nNETMAIL\r\nMSGS\r\n");

    auto run = [&](const std::string& tool, std::vector<std::string> args) {
      auto r = run_tool(tool, args, node.board.root, kel_test::RunOptions{});
      EXPECT_EQ(r.status, 0) << tool << ": " << r.out;
    };
    auto report = [&](const char* clock) {
      if (!hook)
        return node.board.step({"after-toss", "--verbose", node.log, "--", node.crashmail,
                                "SETTINGS", node.prefs, "TOSS"},
                               clock);
      EXPECT_EQ(node.toss().status, 0);
      // A *.MSG file is counted once it has stood a few seconds.
      for (const auto& name : kel_test::entries(node.board / "msg/MSGS"))
        run("/usr/bin/touch", {"-d", "1 minute ago", node.board / ("msg/MSGS/" + name)});
      return node.board.step({"after-toss", "--verbose", node.log}, clock);
    };
    if (hook) {
      // A hook's first run marks the bases.
      auto first = node.board.step({"after-toss", node.log}, "1992-03-05 08:05:03");
      EXPECT_EQ(first.status, 0) << kel_test::escaped(first.err);
    }
    struct Step {
      std::vector<Message> packet;
      std::map<std::string, long> truth;
    };
    const std::vector<Step> steps = {
        {{{"FIDO", 1}, {"FIDO", 2}, {"FIDO", 1}, {"SYSOP", 3}, {kUnknownArea, 4},
          {"NETMAIL", 5}, {"MSGS", 6}, {"MSGS", 7}},
         {{"FIDO", 2}, {"SYSOP", 1}, {"BAD", 2}, {"NETMAIL", 1}, {"MSGS", 2}}},
        {{{"FIDO", 8}, {"MSGS", 9}, {"SYSOP", 3}}, {{"FIDO", 1}, {"MSGS", 1}, {"BAD", 1}}},
        {{{"FIDO", 10}, {"FIDO", 11}, {"MSGS", 12}, {"TECH", 13}},
         {{"FIDO", 2}, {"MSGS", 1}, {"TECH", 1}}},
    };
    const char* clocks[] = {"1992-03-05 09:05:03", "1992-03-05 19:05:03", "1992-03-06 09:05:03"};
    for (size_t t = 0; t < steps.size(); ++t) {
      SCOPED_TRACE("toss " + std::to_string(t + 1));
      char name[32];  // room for any size_t, which the compiler asks for
      snprintf(name, sizeof name, "%08zx.pkt", t + 1);
      node.inbound_packet(name, steps[t].packet);
      auto r = report(clocks[t]);
      ASSERT_EQ(r.status, 0) << kel_test::escaped(r.err);
      // crashmaint's pack of a JAM base rewrites bytes of each header, so a
      // hook can no longer find the last message it counted there; run
      // under the routine, the bases are marked anew before the toss.
      EXPECT_EQ(r.err, hook && t == 2 ? "kelday: warning: SYSOP: the last message counted is no "
                                        "longer in the base; nothing is reported for it this "
                                        "time\r\n"
                                      : "");
      EXPECT_TRUE(same_bytes(kel_test::area_lines_of(steps[t].truth, shown, kTossedOnConsole),
                             kel_test::lines_with_bullet(r.out)));
      if (t == 0) {
        // A post of the board's own, tossed by hand before the next report.
        run("/usr/bin/crashwrite", {"DIR", node.board / "inbound", "FROMADDR", "2:201/329",
                                    "TOADDR", "2:201/329", "AREA", "FIDO", "TEXT", node.prefs});
        EXPECT_EQ(node.toss().status, 0);
      }
      if (t == 1)
        for (const char* step : {"MAINT", "PACK"}) run("/usr/bin/crashmaint", {"SETTINGS", node.prefs, step});
    }
    // check tells what each base gained since, changing nothing.
    node.inbound_packet("00000009.pkt", {{"FIDO", 20}, {"FIDO", 21}});
    ASSERT_EQ(node.toss().status, 0);
    const std::string state = read_file(node.board / "bbs/kelday.state");
    auto check = node.board.step({"check", node.log}, "1992-03-06 10:05:03");
    EXPECT_EQ(check.status, 0) << kel_test::escaped(check.err);
    EXPECT_NE(check.out.find("  FIDO jam '" + node.board / "msg/FIDO" + "': 2 new from outside\r\n"),
              std::string::npos) << check.out;
    EXPECT_NE(check.out.find("  FIDO_SYSOP jam '" + node.board / "msg/FIDO_SYSOP" + "': not there\r\n"),
              std::string::npos) << check.out;
    EXPECT_EQ(read_file(node.board / "bbs/kelday.state"), state);
    auto summary = node.board.step({"daily-event"}, "1992-03-06 00:05:00");
    ASSERT_EQ(summary.status, 0) << kel_test::escaped(summary.err);
    EXPECT_NE(read_file(node.board / "bbs/DAILY.ASC").find("The BBS received 11 messages in 5 echo areas"),
              std::string::npos) << read_file(node.board / "bbs/DAILY.ASC");
  }
}

// With a pattern beside the bases, the log serves as a witness: where it
// and the bases differ, the bases' counts stand and the warning names the
// areas. A line that looks like crashmail's own, forged into the log, is
// such a difference.
TEST(Tosser, TheLogAndTheBasesDifferOnlyWithAWarning) {
  Node node;
  ASSERT_FALSE(node.crashmail.empty()) << "crashmail is missing: test.sh installs it";
  write_file(node.board / "config/bases.cfg", "crashmail " + node.prefs + "\r\n");
  auto report = [&](const char* clock) {
    return node.board.step({"after-toss", "--verbose", node.log, "--", node.crashmail,
                            "SETTINGS", node.prefs, "TOSS"},
                           clock);
  };
  const std::string forged = "= 05-Mar-92 09:05:03 Area SYSOP -- 7 messages\n";
  for (const bool forge : {false, true}) {
    SCOPED_TRACE(forge ? "a forged line" : "the log as crashmail wrote it");
    node.inbound_packet(forge ? "00000002.pkt" : "00000001.pkt",
                        {{"FIDO", forge ? 3u : 1u}, {"FIDO", forge ? 4u : 2u}, {"SYSOP", forge ? 5u : 6u}});
    if (forge) write_file(node.log, read_file(node.log) + forged);
    auto r = report(forge ? "1992-03-05 10:05:03" : "1992-03-05 09:05:03");
    ASSERT_EQ(r.status, 0) << kel_test::escaped(r.err);
    EXPECT_TRUE(same_bytes(kel_test::area_lines_of({{"FIDO", 2}, {"SYSOP", 1}}, kAreas,
                                                   kTossedOnConsole),
                           kel_test::lines_with_bullet(r.out)));
    if (!forge) {
      // The first run marks the bases before the tosser runs: both agree.
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_NE(r.err.find("differ: SYSOP 1 in its base and 8 in the log. The bases' counts are "
                         "reported"),
              std::string::npos)
        << kel_test::escaped(r.err);
  }
}

// The tosser's console, like a tool's, is kept from cron's mail while it
// succeeds and shown when it fails, where its configuration error stands.
TEST(Tosser, TheTossersConsoleIsShownOnlyWhenItFails) {
  Node node;
  ASSERT_FALSE(node.crashmail.empty()) << "crashmail is missing: test.sh installs it";
  write_file(node.board / "config/bases.cfg", "crashmail " + node.prefs + "\r\n");
  node.inbound_packet("00000001.pkt", {{"FIDO", 1}});
  auto run = [&] {
    return node.board.step(
        {"after-toss", node.log, "--", node.crashmail, "SETTINGS", node.prefs, "TOSS"},
        "1992-03-05 09:05:03");
  };
  const auto quiet = run();
  EXPECT_EQ(quiet.status, 0) << kel_test::escaped(quiet.err);
  EXPECT_EQ(quiet.out + quiet.err, "");
  write_file(node.prefs, read_file(node.prefs) + "NO_SUCH_KEYWORD\n");
  const auto failed = run();
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.err.find("NO_SUCH_KEYWORD"), std::string::npos) << kel_test::escaped(failed.err);
  EXPECT_NE(failed.err.find("kelday: the tosser '" + node.crashmail + "' ended with status"),
            std::string::npos)
      << kel_test::escaped(failed.err);
}
