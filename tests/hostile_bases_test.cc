// What other systems and a board's users can put in the way of the count
// from the message bases: areas that a remote system's packets make a
// tosser add to its own configuration, and files in a *.MSG folder that are
// no whole messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base_count.h"
#include "bases_config.h"
#include "board.h"
#include "tool_run.h"

using kel_test::read_file;
using kel_test::run_tool;
using kel_test::TempDir;
using kel_test::write_file;

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// A *.MSG file from outside: a 190-byte header and its text.
std::string msg_file(unsigned serial) {
  std::string h(190, '\0');
  const std::string from = "Poster", to = "All", subject = "Message " + std::to_string(serial);
  h.replace(0, from.size(), from);
  h.replace(36, to.size(), to);
  h.replace(72, subject.size(), subject);
  return h + "\x01MSGID: 2:5020/1 " + std::to_string(serial) + "\r" + "Hello\r" +
         " * Origin: A node (2:5020/1)\r";
}

void age(const std::string& path) {
  struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes(path.c_str(), old), 0) << path;
}

// The *.MSG area of a board marked at its 2.MSG, an old file from outside.
struct MsgArea {
  TempDir dir;
  kel::day::AreaBase area;
  std::vector<kel::FidoAddress> akas{{2, 5020, 999, 0}};
  kel::day::BaseMark mark;

  MsgArea() {
    area.tag = "MSGS";
    area.format = kel::day::BaseFormat::kMsg;
    area.path = dir.path;
    put(2);
    const kel::day::BaseMark none = kel::day::missing_mark(area);
    const kel::day::BaseGain g = kel::day::count_gain(area, &none, akas, true, 1000000100);
    EXPECT_EQ(g.kind, kel::day::BaseGain::kCounted);
    EXPECT_EQ(g.count, 1);
    mark = g.reached;
  }
  void put(unsigned n) {
    write_file(dir / (std::to_string(n) + ".msg"), msg_file(n));
    age(dir / (std::to_string(n) + ".msg"));
  }
};

}  // namespace

// An empty N.MSG that has stood for years, as an editor that crashed or a
// full disk leaves, is no file that a tosser still writes. The messages
// after it are counted, or the count says that it cannot tell; it never
// reports 0 for them, run after run, without a word.
TEST(HostileBases, AnOldEmptyMsgFileHidesNoLaterMessage) {
  MsgArea a;
  write_file(a.dir / "5.msg", "");
  age(a.dir / "5.msg");
  a.put(6);
  a.put(7);
  for (const bool hook : {true, false}) {
    SCOPED_TRACE(hook ? "as a hook" : "after the tosser ran");
    const kel::day::BaseGain g = kel::day::count_gain(a.area, &a.mark, a.akas, hook, 1000000100);
    EXPECT_TRUE(g.kind != kel::day::BaseGain::kCounted || g.count == 2)
        << "counted " << g.count << ", the mark at " << g.reached.number;
  }
}

// A FIFO named like a message, in a folder that a BBS's users may write,
// keeps the count (and with it the routine's lock) waiting for a writer
// that never comes.
TEST(HostileBases, AFifoInAMsgFolderKeepsNoCountWaiting) {
  MsgArea a;
  ASSERT_EQ(mkfifo((a.dir / "5.msg").c_str(), 0600), 0);
  a.put(6);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(5);
    kel::day::count_gain(a.area, &a.mark, a.akas, true, 1000000100);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the count still waited after 5 seconds";
}

// Lines that hpt itself appends to its fidoconfig when a link that may
// autocreate sends a message in a new area, and that hpt reads back and
// tosses with: a tag with brackets (hpt escapes the "[" of the tag but not
// of the path, which fidoconfig then reads with [b] as nothing), and a tag
// that is the tag of the bad or dupe area. One such message must not stop
// every toss after it.
TEST(HostileBases, AnAreaThatHptAutocreatedStopsNoToss) {
  const std::string head =
      "Address 2:5020/999\n"
      "NetmailArea NETMAIL DIR/msg/netmail -b Msg\n"
      "BadArea BADMAIL DIR/msg/badmail -b Squish\n"
      "DupeArea DUPES DIR/msg/dupes -b Jam\n"
      "EchoArea FIDO DIR/msg/fido -b Squish -dupeCheck move 2:5020/1\n";
  const std::vector<std::string> autocreated = {
      "EchoArea a[[]b] DIR/msg/a[b] -b Jam -dupeCheck move 2:5020/1\n",
      "EchoArea badmail DIR/msg/badmail -b Jam -dupeCheck move 2:5020/1\n",
      "EchoArea dupes DIR/msg/dupes -b Jam -dupeCheck move 2:5020/1\n",
  };
  for (const std::string& line : autocreated) {
    SCOPED_TRACE(line);
    TempDir dir{kel_test::tosser_temp_root()};
    write_file(dir / "config", replaced(head + line, "DIR", dir.path));
    write_file(dir / "bases.cfg", "fidoconfig " + dir / "config" + "\n");
    kel::day::BasesConfig c;
    EXPECT_EQ(kel::day::read_bases_config(dir / "bases.cfg", c), "");
    bool fido = false;
    for (const auto& area : c.areas) fido = fido || area.tag == "FIDO";
    EXPECT_TRUE(fido);
  }
}

// crashmail's AUTOADD makes an area's path from its tag, each of
// / : * < > | . " and blanks made '_': the tags A/B and A:B of one packet
// get one base. kelday then refused the prefs before it ran the tosser, so
// that no packet was tossed again. The next packet is tossed and its
// FIDO message reported.
TEST(HostileBases, TwoTagsThatCrashmailGivesOneBaseStopNoToss) {
  const std::string crashmail = kel_test::find_in_path("crashmail");
  if (crashmail.empty()) GTEST_SKIP() << "crashmail is missing: test.sh installs it";
  const kel_test::Board board{kel_test::Steps::kInFull, kel_test::tosser_temp_root()};
  for (const char* sub : {"inbound", "outbound", "temp", "msg"})
    ASSERT_EQ(mkdir((board / sub).c_str(), 0755), 0) << sub;
  const std::string prefs = board / "crashmail.prefs", log = board / "log/crashmail.log";
  write_file(prefs, replaced("SYSOP \"Test Sysop\"\n"
                             "LOGFILE \"@D@/log/crashmail.log\"\n"
                             "LOGLEVEL 3\n"
                             "DUPEFILE \"@D@/crashmail.dupes\" 1000\n"
                             "INBOUND \"@D@/inbound\"\n"
                             "OUTBOUND \"@D@/outbound\"\n"
                             "TEMPDIR \"@D@/temp\"\n"
                             "CREATEPKTDIR \"@D@/temp\"\n"
                             "PACKETDIR \"@D@/outbound\"\n"
                             "NOROUTE\n"
                             "AKA 2:201/329.0\n"
                             "NODE 2:201/100.0 \"\" \"\" AUTOADD\n"
                             "NETMAIL \"NETMAIL\" 2:201/329.0 JAM \"@D@/msg/NETMAIL\"\n"
                             "AREA \"BAD\" 2:201/329.0 JAM \"@D@/msg/BAD\"\n"
                             "AREA \"DEFAULT\" 2:201/329.0 JAM \"@D@/msg/%a\"\n"
                             "AREA \"FIDO\" 2:201/329.0 JAM \"@D@/msg/FIDO\"\n",
                             "@D@", board.root));
  write_file(board / "config/areas.cfg", "FIDO\r\n");
  write_file(board / "config/names.cfg", "FIDO\r\n");
  write_file(board / "config/bases.cfg", "crashmail " + prefs + "\r\n");
  auto toss = [&](const std::vector<std::string>& messages, const char* packet) {
    std::vector<std::string> args = {board / ("inbound/" + std::string(packet)), "2:201/100",
                                     "2:201/329"};
    args.insert(args.end(), messages.begin(), messages.end());
    EXPECT_EQ(run_tool(FIDO_PACKET_EXE, args, board.root).status, 0);
    return board.step({"after-toss", "--verbose", log, "--", crashmail, "SETTINGS", prefs, "TOSS"});
  };
  const auto first = toss({"A/B/00000001", "A:B/00000002"}, "00000001.pkt");
  EXPECT_NE(read_file(prefs).find("AREA \"A:B\""), std::string::npos)
      << kel_test::escaped(first.out) << kel_test::escaped(first.err);
  // crashmail itself refuses such prefs from then on ("both have the same
  // path"); kelday reads them and runs it, so that its own message shows.
  const auto next = toss({"FIDO/00000003"}, "00000002.pkt");
  EXPECT_EQ(next.err.find("have one base"), std::string::npos) << kel_test::escaped(next.err);
  EXPECT_NE(next.err.find("the tosser '" + crashmail + "' ended with status"), std::string::npos)
      << kel_test::escaped(next.err);
}
