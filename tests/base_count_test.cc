// What kelday counts of a message base's gain since a mark, on JAM, Squish
// and *.MSG bases written byte by byte: each case marks a base as a count
// with no mark does, changes it as a toss or its maintenance would, and
// counts again from that mark.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base_count.h"
#include "base_writers.h"
#include "jam_base.h"
#include "msg_folder.h"
#include "squish_base.h"
#include "tool_run.h"

namespace kel::day {
// Takes message bases through count_gain as files in temporary directories and checks the BaseGain
// that comes back. A table row gives a base before and after a change; run_cases writes the first,
// takes a mark with a null one, replaces the files and counts from the mark reached. expect_stands
// then counts once more from the new mark, so a result is tested as the start of the next count
// too. The last tests work outside the tables, on file times, cut files and a mark of another
// format. PrintTo stands in BaseMark's own namespace, where GoogleTest finds it by the argument's
// type.
void PrintTo(const BaseMark& m, std::ostream* os) {
  *os << m.format << (m.present ? " present " : " missing ") << m.number << " " << m.id << " "
      << m.id2 << " " << m.path;
}
}  // namespace kel::day

namespace {

using kel::day::AreaBase;
using kel::day::BaseFormat;
using kel::day::BaseGain;
using kel::day::BaseMark;
using kel_test::JamMsg;
using kel_test::MsgMsg;
using kel_test::SquishMsg;
using kel_test::TempDir;
using kel_test::write_file;

constexpr auto kCounted = BaseGain::kCounted;
constexpr auto kCannotTell = BaseGain::kCannotTell;
constexpr auto kUnread = BaseGain::kUnread;

// 2:5020/999 and 3:633/280, each with point 0. The cases take mail from these as the board's own,
// also where the text leaves out the zone, but expect mail from a point below them, such as
// 2:5020/999.1, to count.
const std::vector<kel::FidoAddress> kAkas = {{2, 5020, 999, 0}, {3, 633, 280, 0}};

// For JAM and Squish, path is the base's name without a suffix; for *.MSG it is the folder itself.
AreaBase area_of(BaseFormat format, const std::string& path) {
  AreaBase a;
  a.tag = "AREA";
  a.format = format;
  a.path = path;
  return a;
}

// A null from asks for a mark only, with a count of 0. The defaults wait for no tosser, so the
// clock matters only to the test that passes wait and now.
BaseGain count(const AreaBase& area, const BaseMark* from, bool wait = false, int64_t now = 0) {
  return kel::day::count_gain(area, from, kAkas, wait, now);
}

// A count from the mark a count reached finds nothing more and stays there.
void expect_stands(const AreaBase& area, const BaseGain& g) {
  // Called after kCannotTell results too: even then, reached must be a mark that the next count
  // can start from, or an area would stay uncountable for good.
  const BaseGain again = count(area, &g.reached);
  EXPECT_EQ(again.kind, kCounted) << again.why;
  EXPECT_EQ(again.count, 0);
  EXPECT_EQ(again.reached, g.reached);
}

// A base before the mark and after it; nullopt where it is missing.
template <typename Base>
struct Case {
  const char* name;
  std::optional<Base> before, after;
  BaseGain::Kind kind;
  int64_t count;
  // A part of the reason expected in g.why, not the whole text.
  const char* why;
};

// Base stands for one format's contents and write puts them on disk. files holds what is added to
// area.path to name the things to remove between the two states.
template <typename Base>
void run_cases(BaseFormat format, const std::vector<Case<Base>>& cases,
               const std::function<void(const std::string&, const Base&)>& write,
               const std::vector<std::string>& files) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const AreaBase area = area_of(format, dir / "area");
    if (c.before) write(area.path, *c.before);
    const BaseGain marked = count(area, nullptr);
    EXPECT_EQ(marked.kind, kCounted) << marked.why;
    EXPECT_EQ(marked.count, 0);
    if (!c.before) {
      // A missing base still gives a mark, and it must equal missing_mark, so that a base made
      // later can be counted whole.
      EXPECT_EQ(marked.reached, kel::day::missing_mark(area));
    }
    // The old state has to go first: write_msg only adds files to a folder, and a case with no
    // after must find nothing there. remove_all takes files and folders alike and does not fail
    // where the case began with no base.
    for (const std::string& f : files) std::filesystem::remove_all(area.path + f);
    if (c.after) write(area.path, *c.after);
    const BaseGain g = count(area, &marked.reached);
    EXPECT_EQ(g.kind, c.kind) << g.why;
    EXPECT_EQ(g.count, c.count);
    EXPECT_NE(g.why.find(c.why), std::string::npos) << g.why;
    expect_stands(area, g);
  }
}

// --- JAM ---

struct JamBase {
  std::vector<JamMsg> messages;
  uint32_t base = 1;  // BaseMsgNum
};

// The message of serial n: a pack that renumbers it keeps what tells it.
JamMsg jam(uint32_t n, uint32_t attribute = 0, const std::string& oaddress = "1:23/45",
           const std::string& msgid = "1:23/45 0001") {
  JamMsg m;
  m.attribute = attribute;
  m.oaddress = oaddress;
  m.msgid = msgid;
  // The CRC and the date are what tell one message from another here, since the MSGID text is the
  // same by default. Serial 2 gives 0x5002 and 710000002, the two values in the JAM mark of the
  // last test.
  m.msgid_crc = 0x5000 + n;
  m.date_written = 710000000 + n;
  return m;
}

// Keeps a place in the index without a message, so those after it keep their numbers: in
// {removed(), removed(), c, d}, c is still number 3.
JamMsg removed() {
  JamMsg m;
  m.removed = true;
  return m;
}

void write_jam(const std::string& path, const JamBase& b) {
  kel_test::write_jam(path, kel_test::jam_base(b.messages, b.base));
}

// A JAM mark has to be found again by its message, not by its number alone. After the pack of a,
// b, c, d to c, d, e, the marked d stands at 2 instead of 4 and only e follows it, so the count is
// 1.
TEST(BaseCount, JamCountsWhatCameFromOutsideAfterItsMark) {
  const JamMsg a = jam(1), b = jam(2), c = jam(3), d = jam(4), e = jam(5);
  // Two cases expect a count of 1 although the base's last message at the mark has gone: one was
  // the board's own, the other deleted. Where the last message was an ordinary one from outside
  // and its header is gone, the answer is kCannotTell. In {b, d, b} the marked b stands at 1 and 3
  // but not at its old number 2, so neither copy can be chosen.
  const std::vector<Case<JamBase>> cases = {
      {"new messages after the mark", JamBase{{a, b}}, JamBase{{a, b, c, d}}, kCounted, 2, ""},
      {"deleted messages and the board's own left out",
       JamBase{{a}},
       JamBase{{a, b, jam(3, kel::kJamDeleted), jam(4, kel::kJamLocal), jam(5, 0, "2:5020/999"),
                jam(6, 0, "", "2:5020/999 1"), jam(7, 0, "5020/999"), jam(8, 0, "5020/999.2"),
                jam(9, 0, "", "633/280 1"), jam(10, 0, "no address", "3:633/280 1")}},
       kCounted, 2, ""},
      {"a purge that empties index records and keeps the marked header", JamBase{{a, b, c}},
       JamBase{{removed(), removed(), c, d}}, kCounted, 1, ""},
      {"a pack that renumbers", JamBase{{a, b, c, d}}, JamBase{{c, d, e}}, kCounted, 1, ""},
      {"a pack that raises BaseMsgNum", JamBase{{a, b, c}}, JamBase{{c, d}, 3}, kCounted, 1, ""},
      {"the board's answer after the mark, packed away and its number given again",
       JamBase{{a, jam(2, kel::kJamLocal)}}, JamBase{{a, c}}, kCounted, 1, ""},
      {"a purge of the deleted message the count ended on",
       JamBase{{a, b, jam(3, kel::kJamDeleted)}}, JamBase{{a, b, removed(), d}}, kCounted, 1, ""},
      {"made anew", JamBase{{a, b, c}}, JamBase{{jam(11), jam(12), jam(13), jam(14)}},
       kCannotTell, 0, "no longer in the base"},
      {"made anew, shorter", JamBase{{a, b, c}}, JamBase{{jam(11)}}, kCannotTell, 0,
       "no longer in the base"},
      {"the marked header gone", JamBase{{a, b, c}}, JamBase{{a, b, removed(), d}}, kCannotTell,
       0, "no longer in the base"},
      {"the marked message twice elsewhere", JamBase{{a, b}}, JamBase{{b, d, b}}, kCannotTell, 0,
       "more than once"},
      {"missing at the mark and made since", std::nullopt,
       JamBase{{a, jam(2, kel::kJamLocal), c}}, kCounted, 2, ""},
      {"empty at the mark", JamBase{}, JamBase{{a, jam(2, kel::kJamLocal), c}}, kCounted, 2, ""},
      {"numbered from 0", JamBase{{a}, 0}, JamBase{{a, b}, 0}, kCounted, 1, ""},
      {"gone since", JamBase{{a}}, std::nullopt, kCannotTell, 0, "the base is gone"},
  };
  // The template argument is written out because Base can't be deduced from a plain function
  // passed as a std::function.
  run_cases<JamBase>(BaseFormat::kJam, cases, write_jam, {".jhr", ".jdx", ".jdt"});
}

// --- Squish ---

SquishMsg sq(uint32_t umsgid, uint32_t attribute = kel::kSquishUid,
             kel::FidoAddress orig = {2, 5020, 1, 0}) {
  // The default origin 2:5020/1 shares zone and net with the first of kAkas but not the node, so
  // it counts as outside.
  SquishMsg m;
  m.umsgid = umsgid;
  m.attribute = attribute;
  m.orig = orig;
  return m;
}

// Keeps its UMSGID, as a purge does not give the others new ones.
SquishMsg sq_deleted(uint32_t umsgid) {
  SquishMsg m = sq(umsgid);
  m.deleted = true;
  return m;
}

void write_squish(const std::string& path, const std::vector<SquishMsg>& messages) {
  kel_test::write_squish(path, kel_test::squish_base(messages));
}

// Unlike JAM, the marked message need not survive. With the mark at 3, both a base where 3 is
// deleted and one packed to 2, 4, 5 give 2, the messages above 3. A base holding only 1 and 2 has
// fallen below the mark, and so was made again.
TEST(BaseCount, SquishCountsByUmsgidFromItsMark) {
  using Base = std::vector<SquishMsg>;
  // An attribute passed to sq replaces its default, so kSquishUid has to be given again beside
  // kSquishLocal.
  const auto uid = kel::kSquishUid;
  const std::vector<Case<Base>> cases = {
      {"new messages after the mark", Base{sq(1), sq(2)}, Base{sq(1), sq(2), sq(3), sq(4)},
       kCounted, 2, ""},
      {"the board's own left out", Base{sq(1)},
       Base{sq(1), sq(2), sq(3, uid | kel::kSquishLocal), sq(4, uid, {2, 5020, 999, 0}),
            sq(5, uid, {3, 633, 280, 0}), sq(6, uid, {2, 5020, 999, 1})},
       kCounted, 2, ""},
      {"a purge", Base{sq(1), sq(2), sq(3)},
       Base{sq_deleted(1), sq(2), sq_deleted(3), sq(4), sq(5)}, kCounted, 2, ""},
      {"a pack", Base{sq(1), sq(2), sq(3)}, Base{sq(2), sq(4), sq(5)}, kCounted, 2, ""},
      {"made anew", Base{sq(1), sq(2), sq(3)}, Base{sq(1), sq(2)}, kCannotTell, 0,
       "made again"},
      {"missing at the mark and made since", std::nullopt,
       Base{sq(1), sq(2, uid | kel::kSquishLocal), sq(3)}, kCounted, 2, ""},
      {"gone since", Base{sq(1)}, std::nullopt, kCannotTell, 0, "the base is gone"},
  };
  run_cases<Base>(BaseFormat::kSquish, cases, write_squish, {".sqd", ".sqi"});
}

// --- *.MSG ---

// A message file whose text tells its origin and tells it from the others.
MsgMsg msg(const std::string& name, int serial, const std::string& origin = "1:23/45",
           uint16_t attribute = 0) {
  // The hex escape ends at the M, which is no hex digit; a letter from A to F there would be taken
  // into it. The serial makes the text differ between files that otherwise look alike.
  return {name, "\x01MSGID: " + origin + " " + std::to_string(serial) + "\rHello\r", attribute};
}

// Takes m by value, so the caller's message stays as it was and the copy differs in its name
// alone, as after a renumbering.
MsgMsg renamed(MsgMsg m, const std::string& name) {
  m.name = name;
  return m;
}

// A 1.msg that holds a tosser's position, not mail: the cases expect it never to be counted, even
// when the whole base is new.
MsgMsg high_water(const std::string& text) {
  MsgMsg m{"1.msg", text};
  m.from = "-=|smapi internal|=-";
  return m;
}

void write_msg(const std::string& folder, const std::vector<MsgMsg>& files) {
  // An existing folder is no error, so a test can call write_msg again to add files beside those
  // already there.
  std::filesystem::create_directory(folder);
  for (const MsgMsg& m : files) write_file(folder + "/" + m.name, kel_test::msg_bytes(m));
}

// Renumbering may put new mail below the old mark. With 6.msg marked, its content turns up as
// 4.msg, and the new 5.msg counts although 5 is less than 6.
TEST(BaseCount, MsgCountsTheFilesAfterItsMark) {
  using Base = std::vector<MsgMsg>;
  const MsgMsg m2 = msg("2.msg", 2), m3 = msg("3.msg", 3), m4 = msg("4.msg", 4),
               m5 = msg("5.msg", 5), m6 = msg("6.msg", 6);
  // 4294967295 is the highest number 32 bits hold, so nothing can follow that file and one more
  // would wrap to 0. It still stands at its own number, so the copy at 2.msg does not make the
  // mark doubtful, while two copies at other numbers do.
  const std::vector<Case<Base>> cases = {
      {"new files after the mark", Base{m2, m3}, Base{m2, m3, m4, m5}, kCounted, 2, ""},
      {"the board's own left out", Base{m2},
       Base{m2, m3, msg("4.msg", 4, "1:23/45", kel::kMsgLocal), msg("5.msg", 5, "2:5020/999"),
            {"6.msg", "Hello\r", 0, 5020, 999}, msg("7.msg", 7, "5020/999.3")},
       kCounted, 2, ""},
      {"renumbered, with a new file after", Base{m4, m5, m6},
       Base{renamed(m4, "2.msg"), renamed(m5, "3.msg"), renamed(m6, "4.msg"), msg("5.msg", 7)},
       kCounted, 1, ""},
      {"the board's answer after the mark, deleted once sent and its number given again",
       Base{m2, msg("3.msg", 3, "2:5020/999")}, Base{m2, m3}, kCounted, 1, ""},
      {"a high-water 1.MSG", Base{high_water("1\r"), m2}, Base{high_water("3\r"), m2, m3},
       kCounted, 1, ""},
      {"missing at the mark, made since with a high-water 1.MSG", std::nullopt,
       Base{high_water("3\r"), m2, msg("3.msg", 3, "1:23/45", kel::kMsgLocal), m4}, kCounted, 2,
       ""},
      {"empty at the mark", Base{}, Base{m2, m3}, kCounted, 2, ""},
      {"the marked file gone", Base{m2, m3}, Base{m2, m4}, kCannotTell, 0, "no longer"},
      {"the marked file twice elsewhere", Base{m2, m3},
       Base{m2, renamed(m3, "4.msg"), renamed(m3, "5.msg")}, kCannotTell, 0, "twice"},
      {"the marked file the last a name can number, with a copy below",
       Base{renamed(m3, "4294967295.msg")},
       Base{renamed(m3, "2.msg"), renamed(m3, "4294967295.msg")}, kCounted, 0, ""},
      {"gone since", Base{m2}, std::nullopt, kCannotTell, 0, "the base is gone"},
  };
  run_cases<Base>(BaseFormat::kMsg, cases, write_msg, {""});
}

// ASSERT_TRUE returns from the function it stands in, which must be void; on failure the calling
// test goes on.
void set_mtime(const std::string& path, int64_t when) {
  ASSERT_TRUE(kel_test::set_modified(path, when)) << path;
}

// Counting stops before a file that may still be being written, so that the mark does not pass it.
// With a write at kThen + 100, a now of kThen + 104 stops at 3.msg, while kThen + 105 lets all
// three count.
TEST(BaseCount, AMsgFileNotYetWholeEndsTheCountUntilItIsAndADamagedOneIsPassedOver) {
  constexpr int64_t kThen = 1000000000;
  const std::string whole = kel_test::msg_bytes(msg("4.msg", 4));
  // 4.msg as the first count finds it: whole and written later than the
  // others, or cut inside its header.
  auto written = [&](const std::string& p) {
    write_file(p, whole);
    set_mtime(p, kThen + 100);
  };
  auto cut = [&](const std::string& p) {
    write_file(p, whole.substr(0, 189));
    set_mtime(p, kThen);
  };
  struct Row {
    const char* name;
    // Whether a tosser may still be writing; without one, a fresh file is taken at once and a cut
    // one is passed over at once.
    bool wait;
    std::function<void(const std::string& path)> make;
    // On the same made-up clock as kThen, so the ages do not depend on when the test runs.
    int64_t now;
    BaseGain::Kind kind;
    int64_t count;  // of 3.msg, 4.msg and 5.msg, all from outside
    // Where a file stays damaged past the time of a write, it is passed over
    // for good, with a note, and 4.msg made whole later is never counted.
    bool passed_over;
  } rows[] = {
      {"written within 5 s of now", true, written, kThen + 104, kCounted, 1, false},
      {"written 5 s before now", true, written, kThen + 105, kCounted, 3, false},
      {"cut inside its header, and written since", true,
       [&](const std::string& p) {
         cut(p);
         // Comes after cut, which sets the time to kThen itself. The file is then 2 s old at kThen
         // + 1000, and still waited for.
         set_mtime(p, kThen + 998);
       },
       kThen + 1000, kCounted, 1, false},
      {"cut inside its header long ago", true, cut, kThen + 1000, kCounted, 2, true},
      {"written a moment ago, with no tosser to wait for", false, written, kThen + 100, kCounted,
       3, false},
      {"cut inside its header, with no tosser to wait for", false, cut, kThen + 1000, kCounted, 2,
       true},
      {"a FIFO by a message's name", true,
       [&](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, kThen + 1000,
       kCounted, 2, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir dir;
    const AreaBase area = area_of(BaseFormat::kMsg, dir.path);
    write_msg(dir.path, {msg("2.msg", 2)});
    const BaseMark mark = count(area, nullptr).reached;
    write_msg(dir.path, {msg("3.msg", 3), msg("5.msg", 5)});
    // Files just written bear the real time, far later than the now of each row, and would look
    // unfinished.
    for (const char* name : {"2.msg", "3.msg", "5.msg"}) set_mtime(dir / name, kThen);
    r.make(dir / "4.msg");
    const BaseGain first = count(area, &mark, r.wait, r.now);
    EXPECT_EQ(first.kind, r.kind) << first.why;
    EXPECT_EQ(first.count, r.count);
    EXPECT_EQ(first.note.find("4.msg' can hold no message") != std::string::npos, r.passed_over)
        << first.note;
    // A count of 1 means it stopped before 4.msg, leaving the mark at 3. Otherwise the mark is at
    // 5, also where 4.msg was passed over and only two were counted.
    EXPECT_EQ(first.reached.number, r.count == 1 ? 3u : 5u);
    // Once the file is whole, the next count takes it and what follows it,
    // once.
    std::filesystem::remove(dir / "4.msg");
    // The removal above is needed for the FIFO: opening one to write would block with no reader.
    write_file(dir / "4.msg", whole);
    set_mtime(dir / "4.msg", kThen);
    const BaseGain next = count(area, &first.reached, true, kThen + 2000);
    EXPECT_EQ(next.kind, kCounted) << next.why;
    // Split over the two counts, no message is lost or counted twice: 1 + 2 or 3 + 0 makes 3, and
    // 2 + 0 makes 2 where 4.msg was passed over.
    EXPECT_EQ(first.count + next.count, r.passed_over ? 2 : 3);
    EXPECT_EQ(next.reached.number, 5u);
    expect_stands(area, next);
  }
}

// --- every format ---

TEST(BaseCount, ABaseCutAtAnyByteIsUnreadOrCountsNoMoreThanItGained) {
  const std::vector<JamMsg> jam_before = {jam(1), jam(2)};
  // Serials 3 and 7 are the gain of 2; the local, the deleted and the removed ones between them
  // must not count. The Squish list gains 3 and 6 in the same way.
  const std::vector<JamMsg> jam_after = {
      jam(1), jam(2), jam(3), jam(4, kel::kJamLocal), jam(5, kel::kJamDeleted), removed(), jam(7)};
  const std::vector<SquishMsg> sq_before = {sq(1), sq(2)};
  const std::vector<SquishMsg> sq_after = {sq(1), sq(2), sq(3),
                                           sq(4, kel::kSquishUid | kel::kSquishLocal),
                                           sq_deleted(5), sq(6)};
  struct Format {
    BaseFormat format;
    std::function<void(const std::string&, bool after)> write;
    std::vector<std::string> files;
    const char* index;  // the file of index records, which a cut between them shortens
    size_t record;
    // The mark is on the second message, so two records: 16 bytes of .jdx or 24 of .sqi.
    size_t marked;  // how many index records it takes to hold the mark
  } formats[] = {
      {BaseFormat::kJam,
       [&](const std::string& p, bool after) { write_jam(p, {after ? jam_after : jam_before}); },
       {".jhr", ".jdx", ".jdt"}, ".jdx", 8, 2},
      {BaseFormat::kSquish,
       [&](const std::string& p, bool after) { write_squish(p, after ? sq_after : sq_before); },
       {".sqd", ".sqi"}, ".sqi", 12, 2},
  };
  for (const Format& f : formats) {
    TempDir dir;
    const AreaBase area = area_of(f.format, dir / "area");
    f.write(area.path, false);
    const BaseMark mark = count(area, nullptr).reached;
    f.write(area.path, true);
    const BaseGain full = count(area, &mark);
    ASSERT_EQ(full.kind, kCounted) << full.why;
    ASSERT_EQ(full.count, 2);
    for (const std::string& file : f.files) {
      const std::string bytes = kel_test::read_file(area.path + file);
      // From an empty file to one byte short; the whole file was checked above as full.
      for (size_t n = 0; n < bytes.size(); ++n) {
        // Writes all the files again, since the round before left one of them cut.
        f.write(area.path, true);
        write_file(area.path + file, bytes.substr(0, n));
        const BaseGain g = count(area, &mark);
        // Set only after the count, because the trace quotes g.why.
        SCOPED_TRACE(file + " cut at " + std::to_string(n) + ": " + g.why);
        if (g.kind == kUnread) {
          // An unread base must not move the mark, or what came in meanwhile would be lost to the
          // next count.
          ASSERT_EQ(g.reached, mark);
          ASSERT_FALSE(g.why.empty());
        } else if (g.kind == kCannotTell) {
          // An index cut between its records before the mark is a base
          // whose marked message is gone.
          ASSERT_TRUE(file == f.index && n % f.record == 0 && n / f.record < f.marked);
          ASSERT_EQ(g.count, 0);
        } else {
          ASSERT_GE(g.count, 0);
          // Fewer is allowed, since a cut between later index records looks like a shorter base;
          // more would be mail that never came.
          ASSERT_LE(g.count, full.count);
        }
      }
    }
  }
}

// The area was marked as JAM and is a Squish base now. The numbers in such a mark mean nothing
// there, so the count is 0 and the new mark is one of the Squish base, which expect_stands then
// counts from.
TEST(BaseCount, AMarkOfAnotherFormatTellsNothing) {
  TempDir dir;
  const AreaBase area = area_of(BaseFormat::kSquish, dir / "area");
  write_squish(area.path, {sq(1), sq(2)});
  const BaseMark jam_mark{'j', true, 2, 0x5002, 710000002, area.path};
  const BaseGain g = count(area, &jam_mark);
  EXPECT_EQ(g.kind, kCannotTell);
  EXPECT_EQ(g.count, 0);
  EXPECT_EQ(g.why, "the base changed its format");
  expect_stands(area, g);
  // Unread, it keeps the mark it was given, to tell the same next time.
  write_file(area.path + ".sqd", "not a base");
  const BaseGain unread = count(area, &jam_mark);
  // The damaged base is reported before the change of format, which can only be settled once the
  // base can be read.
  EXPECT_EQ(unread.kind, kUnread);
  EXPECT_EQ(unread.reached, jam_mark);
}

}  // namespace
