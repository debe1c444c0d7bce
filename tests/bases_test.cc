// The readers of the three message bases, JAM, Squish and *.MSG: bases
// written byte by byte here, normal, with deleted and local messages, with
// faults, and cut at every byte; the lock they share with the tossers; and
// the bases that crashmail and hpt write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base_writers.h"
#include "jam_base.h"
#include "msg_folder.h"
#include "platform.h"
#include "squish_base.h"
#include "tool_run.h"

using kel::BaseStep;
using kel::FidoAddress;
using kel::OriginFrom;
using kel_test::Jam;
using kel_test::JamMsg;
using kel_test::MsgMsg;
using kel_test::Squish;
using kel_test::SquishMsg;
using kel_test::hex;
using kel_test::jam_base;
using kel_test::kFrame;
using kel_test::kSqHeader;
using kel_test::msg_bytes;
using kel_test::read_file;
using kel_test::find_in_path;
using kel_test::set32;
using kel_test::squish_base;
using kel_test::TempDir;
using kel_test::write_file;
using kel_test::write_jam;
using kel_test::write_squish;

namespace {

// What a reader handed out: each message as a line, and how it ended.
struct Read {
  // Stays false when the base could not be opened. In that case error is true as well, so a test
  // that has to tell a failed open from a fault met while reading looks here.
  bool opened = false;
  std::vector<std::string> records;
  bool error = false;
  // Taken from the reader in either outcome, so a test can print it even when it expected no
  // error.
  std::string message;
};

// The sizes are compared first because std::equal walks the whole of part and would run past the
// end of a shorter whole. An empty part is a prefix of anything.
bool is_prefix(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// --- JAM ---

std::string jam_line(const kel::JamMessage& m) {
  // Two messages count as equal in these tests when their lines are equal, so a field left out
  // here is not tested. The address and the MSGID show only when the reader flags them as present,
  // and the brackets make stray blanks visible in a failure.
  return std::to_string(m.number) + " attr " + hex(m.attribute) + " crc " + hex(m.msgid_crc) +
         " date " + std::to_string(m.date_written) +
         (m.has_oaddress ? " from [" + m.oaddress + "]" : "") +
         (m.has_msgid ? " msgid [" + m.msgid + "]" : "");
}

// What the reader should hand out for those messages.
std::vector<std::string> jam_lines(const std::vector<JamMsg>& messages, uint32_t base = 1) {
  // Works out the expected lines from the messages alone, without the bytes. The number comes from
  // the slot in the index, and a removed slot still uses one up: base 500 with a normal, a removed
  // and a local message gives 500 and 502. A message that only has the deleted attribute is still
  // expected, with that bit in its line.
  std::vector<std::string> lines;
  for (size_t i = 0; i < messages.size(); ++i) {
    const JamMsg& m = messages[i];
    if (m.removed) continue;
    kel::JamMessage r;
    r.number = base + static_cast<uint32_t>(i);
    r.attribute = m.attribute;
    // The CRC and the date differ from slot to slot so that a mix-up of headers shows. Both
    // formulas have to agree with what jam_base writes for slot i.
    r.msgid_crc = 0x1000 + static_cast<uint32_t>(i);
    r.date_written = 699786000 + static_cast<uint32_t>(i);
    // An OADDRESS longer than kJamFieldMax is expected to count as absent, neither cut short nor
    // an error.
    r.has_oaddress = !m.oaddress.empty() && m.oaddress.size() <= kel::kJamFieldMax;
    r.oaddress = r.has_oaddress ? m.oaddress : "";
    r.has_msgid = !m.msgid.empty();
    r.msgid = m.msgid;
    lines.push_back(jam_line(r));
  }
  return lines;
}

// What a reader of a base hands out, each message as `line` makes it.
template <typename Reader, typename Message>
Read read_base(const std::string& base, std::string (*line)(const Message&)) {
  // Message is deduced from the line function, so a caller names the reader type only. The loop
  // stops at the first step that is not a message, and what was read up to then stays in records.
  Read r;
  Reader reader;
  r.opened = reader.open(base);
  // The same object goes into every call of next, so a shown field that a reader failed to reset
  // would turn up in the line of the following message.
  Message m;
  // A base that did not open starts out as kError, which makes error true below without a call to
  // next.
  BaseStep step = r.opened ? BaseStep::kMessage : BaseStep::kError;
  while (r.opened && (step = reader.next(m)) == BaseStep::kMessage) r.records.push_back(line(m));
  r.error = step == BaseStep::kError;
  r.message = reader.error();
  return r;
}

Read read_jam(const std::string& base) { return read_base<kel::JamReader>(base, jam_line); }

// --- Squish ---

std::string squish_line(const kel::SquishMessage& m) {
  return std::to_string(m.number) + " umsgid " + std::to_string(m.umsgid) + " attr " +
         hex(m.attribute) + " from " + kel::to_string(m.orig);
}

// Deleted messages leave no gap in the number but do leave one in the UMSGID. For deleted, normal,
// deleted, local the lines are number 1 with UMSGID 2 and number 2 with UMSGID 4. The JAM numbers
// above behave differently: there a removed slot is counted.
std::vector<std::string> squish_lines(const std::vector<SquishMsg>& messages) {
  std::vector<std::string> lines;
  uint32_t number = 0;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].deleted) continue;
    kel::SquishMessage m;
    m.number = ++number;
    m.umsgid = static_cast<uint32_t>(i + 1);
    m.attribute = messages[i].attribute;
    m.orig = messages[i].orig;
    lines.push_back(squish_line(m));
  }
  return lines;
}

Read read_squish(const std::string& base) {
  return read_base<kel::SquishReader>(base, squish_line);
}

// --- *.MSG ---

std::string msg_line(const kel::MsgFile& m) {
  // Indexed by the value of origin.from, so the words have to stand in the order of that
  // enumeration, and a new enumerator needs a word here or the lookup runs past the array.
  static const char* from[] = {"none", "msgid", "intl", "origin line", "header"};
  return std::to_string(m.number) + " attr " + hex(m.attribute) + " from " +
         kel::to_string(m.origin.address) + " by " + from[static_cast<int>(m.origin.from)];
}

// Has its own loop instead of read_base because it can also hand back the messages themselves.
// Those stay in the order the folder gave them while the records get sorted, so files[i] and
// records[i] need not be the same message.
Read read_msg(const std::string& folder, std::vector<kel::MsgFile>* files = nullptr) {
  Read r;
  kel::MsgFolderReader reader;
  r.opened = reader.open(folder);
  kel::MsgFile m;
  BaseStep step = r.opened ? BaseStep::kMessage : BaseStep::kError;
  while (r.opened && (step = reader.next(m)) == BaseStep::kMessage) {
    // The sort after the loop compares these lines as text, so message 10 comes before message 2.
    r.records.push_back(msg_line(m));
    if (files) files->push_back(m);
  }
  // The folder's own order is none of numbers.
  std::sort(r.records.begin(), r.records.end());
  r.error = step == BaseStep::kError;
  r.message = reader.error();
  return r;
}

// --- the tossers' lock ---

// A tosser that holds the write lock on the first byte of path, as the
// tossers lock a base while they write it, until it is let go.
struct Tosser {
  // The sign of pid carries the result: positive while the child holds the lock, negative when the
  // child runs but was refused it. The child's id is kept in both cases, for waitpid. go is the
  // end of the pipe whose closing lets the child go.
  int pid = -1, go = -1;
  // The lock is taken in a child process because record locks of this kind belong to a process,
  // and a process is not stopped by its own. A lock set by the test itself could not stand in for
  // another program's.
  explicit Tosser(const std::string& path) {
    // The ready pipe brings one byte back, 'y' or 'n'. The release pipe never carries a byte: its
    // closing is the signal.
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      // Without this the child would itself keep the writing end of the release pipe open, its
      // read below would never see the end of the pipe, and the destructor would wait for ever.
      close(release[1]);
      int fd = open(path.c_str(), O_RDWR);
      struct flock byte = {};
      byte.l_type = F_WRLCK;
      byte.l_whence = SEEK_SET;
      byte.l_len = 1;
      // F_SETLK does not wait: if another process holds a conflicting lock it fails at once, and
      // the answer is 'n'. The start of the range is zero from the initialiser, so with a length
      // of 1 it covers just the first byte.
      char c = fd >= 0 && fcntl(fd, F_SETLK, &byte) == 0 ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(1);
      // Blocks here, with the lock held, until the parent closes go, and then gets 0 bytes. A
      // child that was refused the lock waits here too.
      if (read(release[0], &c, 1) < 0) _exit(1);
      // Uses _exit so that the copy of the test program runs no exit handlers and does not flush
      // output buffers it inherited. The end of the process also gives up the lock.
      _exit(0);
    }
    // The parent drops its copy of the writing end, so a child that dies before it answers ends
    // the read below instead of leaving it hanging.
    close(ready[1]);
    close(release[0]);
    go = release[1];
    char c = 'n';
    // Waits for the child's answer, so by the time the constructor returns the lock is either held
    // or refused and a test needs no sleep.
    if (read(ready[0], &c, 1) != 1 || c != 'y') pid = -pid;
    close(ready[0]);
  }
  bool holds() const { return pid > 0; }
  // go has to be closed before the wait, since the child exits only after that. Once waitpid
  // returns the child is gone and its lock with it, so code after the scope can count on a free
  // base.
  ~Tosser() {
    if (go >= 0) close(go);
    int status;
    if (pid != 0) waitpid(pid > 0 ? pid : -pid, &status, 0);
  }
};

// Whether another process could take the write lock on the first byte of
// path now.
bool tosser_could_write(const std::string& path) { return Tosser(path).holds(); }

// How long a reader waits for a tosser, shortened for a test.
struct LockWait {
  // Initialised before the constructor's body runs, so it holds the old value when the body
  // overwrites the global. The destructor restores it even when an ASSERT leaves the test early.
  int was = kel::lock_wait_seconds;
  explicit LockWait(int seconds) { kel::lock_wait_seconds = seconds; }
  ~LockWait() { kel::lock_wait_seconds = was; }
};

// Zone and point may be left out and then read as 0, and a domain may follow an @. Each part has
// to fit in 16 bits: 65535 passes, 65536 does not. An empty part, a leading zero, a sign or a
// trailing blank refuses the whole text.
TEST(Bases, AddressesAreReadWholeOrNotAtAll) {
  struct Case {
    const char* text;
    bool ok;
    FidoAddress address;
  } cases[] = {
      {"2:5020/1", true, {2, 5020, 1, 0}},
      {"2:5020/1.7", true, {2, 5020, 1, 7}},
      {"2:5020/1.0@fidonet", true, {2, 5020, 1, 0}},
      {"5020/1", true, {0, 5020, 1, 0}},
      {"65535:65535/65535.65535", true, {65535, 65535, 65535, 65535}},
      {"2:5020/", false, {}},
      {"2:5020", false, {}},
      {"2:5020/1.", false, {}},
      {"2:5020/1@", false, {}},
      {"2:5020/1 ", false, {}},
      {"2:65536/1", false, {}},
      {"2:005020/1", false, {}},
      {"2:-1/1", false, {}},
      {"", false, {}},
      {"<id@host>", false, {}},
  };
  for (const auto& c : cases) {
    // Starts from nines so that a part the parser forgot to set would show: for 5020/1 the zone
    // and the point must come back as 0, not 9.
    FidoAddress a{9, 9, 9, 9};
    EXPECT_EQ(kel::parse_fido_address(c.text, a), c.ok) << c.text;
    // After a refusal the address is not looked at, so the test promises nothing about what is
    // left in it.
    if (c.ok) {
      EXPECT_EQ(kel::to_string(a), kel::to_string(c.address)) << c.text;
    }
  }
}

TEST(Bases, JamMessagesComeInIndexOrder) {
  JamMsg local, deleted, removed, hpt_like, long_address;
  local.attribute = kel::kJamLocal;
  // Deleted by its attribute only, with its index record in place, so the reader still hands it
  // out. A removed message has lost its place in the index and shows up only as a gap in the
  // numbers.
  deleted.attribute = kel::kJamDeleted | kel::kJamLocal;
  removed.removed = true;
  hpt_like.oaddress = "";  // hpt writes no OADDRESS, only the MSGID
  // One character over the limit, the shortest OADDRESS that jam_lines expects to be dropped.
  long_address.oaddress = std::string(kel::kJamFieldMax + 1, '1');
  JamMsg no_text;
  no_text.text = "";
  struct Case {
    const char* name;
    // The expected lines are worked out from this list. In the case of deleted and removed
    // messages, slots 1 and 3 are handed out and slots 2 and 4 are passed over.
    std::vector<JamMsg> messages;
    uint32_t base;
  } cases[] = {
      {"normal", {JamMsg(), JamMsg(), JamMsg()}, 1},
      {"empty", {}, 1},
      {"local", {JamMsg(), local}, 1},
      {"deleted, and removed from the index", {deleted, removed, JamMsg(), removed}, 1},
      {"numbered from 500", {JamMsg(), removed, local}, 500},
      {"no OADDRESS", {hpt_like, JamMsg()}, 1},
      {"an OADDRESS too long for an address", {long_address}, 1},
      {"no text", {no_text, JamMsg()}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_jam(dir / "area", jam_base(c.messages, c.base));
    const Read r = read_jam(dir / "area");
    EXPECT_FALSE(r.error) << r.message;
    EXPECT_EQ(r.records, jam_lines(c.messages, c.base));
  }
}

TEST(Bases, AFaultyJamBaseIsAnErrorAfterTheMessagesBeforeIt) {
  const std::vector<JamMsg> messages(3);
  const Jam good = jam_base(messages);
  // The message headers follow a base header of 1024 bytes, so a third of what remains is the
  // length of one header, and the second header starts that far beyond 1024.
  const size_t second = 1024 + (good.jhr.size() - 1024) / 3;  // each header the same size
  struct Case {
    const char* name;
    // Changes the bytes of an otherwise good base. An index record takes 8 bytes with the header's
    // offset in its last 4, so byte 12 of the .jdx is where the second record points. Within a
    // message header, byte 8 is the length of the subfields, byte 48 the message number, and the
    // first subfield starts at byte 76.
    std::function<void(Jam&)> spoil;
    // The messages are checked as they are read, not all at open. A fault in the second record
    // still lets message 1 out, and a .jdx or .jdt that lost its last byte still lets two out.
    size_t before;  // messages handed out before the error
    // A piece of the expected error text, which shows that the reader stopped over this fault and
    // not over some other one.
    const char* says;
  } cases[] = {
      {"no signature", [](Jam& j) { j.jhr[0] = 'X'; }, 0, "is no JAM base"},
      {"an index shorter than a record", [](Jam& j) { j.jdx = "\x01"; }, 0, "ends inside a record"},
      {"an index record cut", [](Jam& j) { j.jdx.pop_back(); }, 2, "ends inside a record"},
      {"an index record into the base's header", [](Jam& j) { set32(j.jdx, 12, 1000); }, 1,
       "a header outside"},
      {"an index record past the end", [](Jam& j) { set32(j.jdx, 12, 0x7FFFFFFF); }, 1,
       "a header outside"},
      {"an index record inside a header",
       [&](Jam& j) { set32(j.jdx, 12, static_cast<uint32_t>(second + 8)); }, 1,
       "no message header"},
      {"a header of another number", [&](Jam& j) { set32(j.jhr, second + 48, 7); }, 1,
       "the header of message 7"},
      {"subfields past the file", [&](Jam& j) { set32(j.jhr, second + 8, 0x10000000); }, 1,
       "ends inside the header"},
      {"a subfield past its header", [&](Jam& j) { set32(j.jhr, second + 76 + 4, 0x100); }, 1,
       "runs past its header"},
      {"subfields that end inside one",
       [](Jam& j) {
         const auto* h = reinterpret_cast<const unsigned char*>(j.jhr.data()) + 1024;
         // Lengthens the subfields of the first message by 3 bytes, which is too few for the head
         // of another subfield. The bytes do exist in the file, as the next header follows, so
         // only a check of the subfield's own bounds can notice.
         set32(j.jhr, 1024 + 8, kel::le32(h + 8) + 3);
       },
       0, "inside a subfield"},
      {"text past the .jdt", [](Jam& j) { j.jdt.pop_back(); }, 2, "ends inside the text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each fault is put into a fresh copy, so faults do not add up from case to case.
    Jam j = good;
    c.spoil(j);
    TempDir dir;
    write_jam(dir / "area", j);
    const Read r = read_jam(dir / "area");
    EXPECT_TRUE(r.error);
    EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
    const auto all = jam_lines(messages);
    EXPECT_EQ(r.records, std::vector<std::string>(all.begin(), all.begin() + c.before));
  }
}

TEST(Bases, AJamBaseCutAtAnyByteIsAnErrorOrTheMessagesBeforeTheCut) {
  JamMsg local, removed;
  local.attribute = kel::kJamLocal;
  removed.removed = true;
  // The removed slot sits in the middle so that cuts of the index also fall right before and right
  // after a gap.
  const std::vector<JamMsg> messages = {JamMsg(), removed, local, JamMsg()};
  const Jam whole = jam_base(messages);
  const auto all = jam_lines(messages);
  TempDir dir;
  for (std::string Jam::*part : {&Jam::jhr, &Jam::jdx, &Jam::jdt}) {
    // Starts with an empty file and stops one byte short of the whole, so the uncut base is not
    // among the cases.
    for (size_t n = 0; n < (whole.*part).size(); ++n) {
      Jam cut = whole;
      (cut.*part).resize(n);
      write_jam(dir / "area", cut);
      const Read r = read_jam(dir / "area");
      // Set after the read because the trace includes the reader's message.
      SCOPED_TRACE((part == &Jam::jhr   ? ".jhr"
                    : part == &Jam::jdx ? ".jdx"
                                        : ".jdt") +
                   std::string(" cut at ") + std::to_string(n) + ": " + r.message);
      // Checked for every cut, with or without an error: whatever was handed out has to be right
      // and in order, and nothing may be made up from half a record.
      ASSERT_TRUE(is_prefix(r.records, all));
      // Only an index cut between its records passes for a smaller base.
      if (part == &Jam::jdx && n % 8 == 0) {
        // What is left is a well-formed shorter index. At n = 16 it holds slots 1 and 2, and as
        // slot 2 is removed, one message is expected. At n = 0 the base reads as empty.
        ASSERT_FALSE(r.error);
        ASSERT_EQ(r.records, jam_lines({messages.begin(), messages.begin() + n / 8}));
      } else {
        // The index is whole in the .jhr and .jdt cases and still lists the last message, so even
        // one lost byte has to be noticed.
        ASSERT_TRUE(r.error);
      }
    }
  }
}

TEST(Bases, SquishMessagesComeInIndexOrder) {
  SquishMsg local, deleted, point, no_uid;
  // Added with |= to keep the attribute bits that a fresh SquishMsg starts with.
  local.attribute |= kel::kSquishLocal;
  deleted.deleted = true;
  point.orig = {2, 5020, 1, 42};
  // Clears the default bits too. squish_lines still expects UMSGID 1 for this message, so the
  // reader may not depend on the header's flag to find it.
  no_uid.attribute = 0;
  struct Case {
    const char* name;
    // In the deleted case five messages are written and two come back, as numbers 1 and 2 with
    // UMSGIDs 2 and 4.
    std::vector<SquishMsg> messages;
  } cases[] = {
      {"normal", {SquishMsg(), SquishMsg(), SquishMsg()}},
      {"empty", {}},
      {"local", {SquishMsg(), local}},
      {"deleted", {deleted, SquishMsg(), deleted, local, deleted}},
      {"from a point", {point}},
      {"without its UMSGID in the header", {no_uid, SquishMsg()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_squish(dir / "area", squish_base(c.messages));
    const Read r = read_squish(dir / "area");
    EXPECT_FALSE(r.error) << r.message;
    EXPECT_EQ(r.records, squish_lines(c.messages));
  }
}

TEST(Bases, AFaultySquishBaseIsAnErrorAfterTheMessagesBeforeIt) {
  SquishMsg deleted;
  deleted.deleted = true;
  // The second message is deleted and so has a frame in the .sqd but no record in the .sqi. The
  // index holds three records, for UMSGIDs 1, 3 and 4.
  const std::vector<SquishMsg> messages = {SquishMsg(), deleted, SquishMsg(), SquishMsg()};
  const Squish good = squish_base(messages);
  // Each frame is of the same size.
  const size_t frame =
      kFrame + kel::le32(reinterpret_cast<const unsigned char*>(good.sqd.data()) + kSqHeader + 12);
  // Two frames past the file header lies the third message, which the second index record points
  // to. The frame between them is the free one of the deleted message.
  const size_t third = kSqHeader + 2 * frame;  // the second in the index
  struct Case {
    const char* name;
    // Index records take 12 bytes, the frame's offset first and the UMSGID at byte 4. So byte 12
    // is the second record's offset, byte 16 its UMSGID and byte 28 the third record's UMSGID.
    // Writing 1 at byte 16 repeats a UMSGID, and 5 at byte 28 is one more than the four messages
    // have used. In a frame, byte 12 is its length, byte 16 the message's length and byte 20 that
    // of the control lines.
    std::function<void(Squish&)> spoil;
    // Faults in the file header or in the length of the .sqd are found before any message comes
    // out, hence 0. Faults in the second index record or its frame leave one message.
    size_t before;
    const char* says;
  } cases[] = {
      {"a header of another size", [](Squish& s) { s.sqd[1] = 0; }, 0, "no Squish base"},
      {"frame headers of another size", [](Squish& s) { s.sqd[130] = 30; }, 0, "no Squish base"},
      {"a header shorter than a Squish header", [](Squish& s) { s.sqd.resize(200); }, 0,
       "shorter than a Squish base's header"},
      {"a file shorter than its header says", [](Squish& s) { s.sqd.pop_back(); }, 0,
       "shorter than its header says"},
      {"an index record cut", [](Squish& s) { s.sqi.pop_back(); }, 2, "ends inside a record"},
      {"UMSGIDs out of order", [](Squish& s) { set32(s.sqi, 16, 1); }, 1, "out of order"},
      {"a UMSGID the base has not handed out", [](Squish& s) { set32(s.sqi, 28, 5); }, 2,
       "out of order"},
      {"an index record into the header", [](Squish& s) { set32(s.sqi, 12, 100); }, 1,
       "a frame outside"},
      {"an index record past the end",
       [](Squish& s) { set32(s.sqi, 12, static_cast<uint32_t>(s.sqd.size() - 100)); }, 1,
       "a frame outside"},
      {"an index record inside a frame",
       [&](Squish& s) { set32(s.sqi, 12, static_cast<uint32_t>(third + 4)); }, 1,
       "no frame of a message"},
      {"an index record of a free frame",
       [&](Squish& s) { set32(s.sqi, 12, static_cast<uint32_t>(kSqHeader + frame)); }, 1,
       "no frame of a message"},
      {"a message longer than its frame", [&](Squish& s) { set32(s.sqd, third + 16, 9999); }, 1,
       "do not fit"},
      {"control lines longer than the message", [&](Squish& s) { set32(s.sqd, third + 20, 9999); },
       1, "do not fit"},
      {"a frame past the end", [&](Squish& s) { set32(s.sqd, third + 12, 99999); }, 1,
       "ends inside the frame"},
      {"a header of another UMSGID", [&](Squish& s) { set32(s.sqd, third + kFrame + 214, 2); }, 1,
       "the header of UMSGID 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Squish s = good;
    c.spoil(s);
    TempDir dir;
    write_squish(dir / "area", s);
    const Read r = read_squish(dir / "area");
    EXPECT_TRUE(r.error);
    EXPECT_NE(r.message.find(c.says), std::string::npos) << r.message;
    const auto all = squish_lines(messages);
    EXPECT_EQ(r.records, std::vector<std::string>(all.begin(), all.begin() + c.before));
  }
}

TEST(Bases, ASquishBaseCutAtAnyByteIsAnErrorOrTheMessagesBeforeTheCut) {
  SquishMsg local, deleted;
  local.attribute |= kel::kSquishLocal;
  deleted.deleted = true;
  // The last message is deleted, so the .sqd ends in a frame that no index record points to. A cut
  // inside it still has to be an error, which takes a check of the file's length against its
  // header and not only of the frames that are read.
  const std::vector<SquishMsg> messages = {SquishMsg(), deleted, local, SquishMsg(), deleted};
  const Squish whole = squish_base(messages);
  const auto all = squish_lines(messages);
  TempDir dir;
  for (std::string Squish::*part : {&Squish::sqd, &Squish::sqi}) {
    for (size_t n = 0; n < (whole.*part).size(); ++n) {
      Squish cut = whole;
      (cut.*part).resize(n);
      write_squish(dir / "area", cut);
      const Read r = read_squish(dir / "area");
      SCOPED_TRACE((part == &Squish::sqd ? ".sqd" : ".sqi") + std::string(" cut at ") +
                   std::to_string(n) + ": " + r.message);
      ASSERT_TRUE(is_prefix(r.records, all));
      if (part == &Squish::sqi && n % 12 == 0) {
        ASSERT_FALSE(r.error);
        // Deleted messages have no record here, so each 12 bytes left of the index stand for one
        // message: 24 bytes give two.
        ASSERT_EQ(r.records.size(), n / 12);
      } else {
        ASSERT_TRUE(r.error);
      }
    }
  }
}

// The order of preference is MSGID, then INTL with FMPT, then the last Origin line, then the net
// and node of the file's header, then nothing. The header case gives no zone, so its address comes
// out as 0:5020/12.
TEST(Bases, AMsgFileTellsItsOriginByTheBestWitnessOfItsText) {
  const std::string origin = "--- \r * Origin: A BBS (3:633/280.9)\r";
  // Used to push lines out of the middle: a MSGID has to be found at the head of a long text and
  // an Origin line at its tail.
  const std::string padding(70000, 'x');  // more text than the reader looks at
  struct Case {
    const char* name;
    // FMPT is written after \001 and not \x01 because F is a hex digit and would be taken into the
    // escape. The text with a NUL inside is built with an explicit length, as it would otherwise
    // end at the NUL.
    MsgMsg message;
    // A MSGID line without its closing carriage return does not count, since the address may be
    // cut: 1:23/456 could be the start of a longer one. TOPT names the receiver's point and must
    // not end up in the sender's address.
    const char* line;  // what the reader hands out
  } cases[] = {
      {"MSGID",
       {"2.msg", "\x01MSGID: 1:23/45.6 0badcafe\rHi\r" + origin},
       "2 attr 00000000 from 1:23/45.6 by msgid"},
      {"MSGID with a domain",
       {"2.msg", "\x01MSGID: 1:23/45@fidonet 1\r"},
       "2 attr 00000000 from 1:23/45 by msgid"},
      {"INTL and FMPT",
       {"2.msg", "\x01INTL 2:5020/999 2:5020/12\r\001FMPT 7\r" + origin},
       "2 attr 00000000 from 2:5020/12.7 by intl"},
      {"INTL alone",
       {"2.msg", "\x01INTL 2:5020/999 2:5020/12\r\x01TOPT 3\r"},
       "2 attr 00000000 from 2:5020/12 by intl"},
      {"a MSGID of another network",
       {"2.msg", "\x01MSGID: <id@host> 1\r" + origin},
       "2 attr 00000000 from 3:633/280.9 by origin line"},
      {"the last Origin line",
       {"2.msg", "> * Origin: quoted (1:1/1)\r * Origin: quoted (1:1/2)\rtext\r" + origin},
       "2 attr 00000000 from 3:633/280.9 by origin line"},
      {"the header", {"2.msg", "Hi\r", 0, 5020, 12}, "2 attr 00000000 from 0:5020/12 by header"},
      {"nothing", {"2.msg", "Hi\r"}, "2 attr 00000000 from 0:0/0 by none"},
      {"a MSGID line the file's end cuts",
       {"2.msg", origin + "\x01MSGID: 1:23/456"},
       "2 attr 00000000 from 3:633/280.9 by origin line"},
      {"lines after the NUL that ends the text",
       {"2.msg", std::string("Hi\r\0\x01MSGID: 1:23/45 1\r", 21) + origin},
       "2 attr 00000000 from 0:0/0 by none"},
      {"a long text: MSGID at its head",
       {"2.msg", "\x01MSGID: 1:23/45 1\r" + padding + "\r"},
       "2 attr 00000000 from 1:23/45 by msgid"},
      {"a long text: Origin line at its tail",
       {"2.msg", padding + "\r" + padding + "\r" + origin},
       "2 attr 00000000 from 3:633/280.9 by origin line"},
      {"local",
       {"2.msg", origin, kel::kMsgLocal},
       "2 attr 00000100 from 3:633/280.9 by origin line"},
      {"a real message as 1.MSG",
       {"1.MSG", origin},
       "1 attr 00000000 from 3:633/280.9 by origin line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / c.message.name, msg_bytes(c.message));
    std::vector<kel::MsgFile> files;
    const Read r = read_msg(dir.path, &files);
    EXPECT_FALSE(r.error) << r.message;
    EXPECT_EQ(r.records, std::vector<std::string>{c.line});
    // Guards the index below, because the EXPECT above does not stop the test when nothing was
    // read.
    if (!files.empty()) {
      // The size is that of the whole file, also for the long texts that the reader looks at only
      // in part.
      EXPECT_EQ(files[0].size, msg_bytes(c.message).size());
    }
  }
}

TEST(Bases, AMsgFolderHandsOutItsMessageFilesAlone) {
  TempDir dir;
  const std::string origin = " * Origin: A BBS (3:633/280)\r";
  // A 1.msg of this kind marks a folder's high water and is not a message, so it must be missing
  // from the result. The name alone does not decide that: the test before this one reads a real
  // message from 1.MSG.
  MsgMsg high_water{"1.msg", "\r\r(Elvis was here!)\r"};
  high_water.from = "-=|smapi internal|=-";
  write_file(dir / "1.msg", msg_bytes(high_water));
  // The extension counts in any mix of cases, and 4294967295 is the largest number that fits in 32
  // bits.
  for (const char* name : {"2.msg", "10.MSG", "4294967295.Msg"})
    write_file(dir / name, msg_bytes({name, origin}));
  // None of these may come back: a leading zero, the number 0, no digits, a further extension, or
  // a number one past 32 bits. They all hold a valid message, so only the name can rule them out.
  for (const char* name :
       {"02.msg", "0.msg", "x.msg", "3.msg.bak", ".msg", "4294967296.msg", "lastread", "5.jhr"})
    write_file(dir / name, msg_bytes({name, origin}));
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  const Read r = read_msg(dir.path);
  EXPECT_FALSE(r.error) << r.message;
  EXPECT_EQ(r.records,
            (std::vector<std::string>{"10 attr 00000000 from 3:633/280 by origin line",
                                      "2 attr 00000000 from 3:633/280 by origin line",
                                      "4294967295 attr 00000000 from 3:633/280 by origin line"}));
  // A file of the name that is no plain file, or a folder that is none, is
  // an error, never a message.
  ASSERT_EQ(mkdir((dir / "3.msg").c_str(), 0755), 0);
  EXPECT_TRUE(read_msg(dir.path).error);
  EXPECT_TRUE(read_msg(dir / "missing").error);
  EXPECT_TRUE(read_msg(dir / "2.msg").error);
}

TEST(Bases, AMsgFileCutAtAnyByteIsAnErrorOrItsWitnessesBeforeTheCut) {
  // Carries every kind of witness at once, so a growing cut moves up through them: the header
  // alone, INTL, INTL with FMPT, then MSGID. The MSGID line comes before the Origin line, so the
  // latter never gets to decide here.
  MsgMsg m{"7.msg",
           "\x01INTL 2:5020/999 2:5020/12\r\001FMPT 7\r\x01MSGID: 1:23/45.6 0badcafe\r"
           "Hello\r--- \r * Origin: A BBS (3:633/280)\r\x01PATH: 5020/1\r",
           kel::kMsgLocal, 5020, 33};
  const std::string whole = msg_bytes(m);
  // What each witness gives, whole.
  const std::vector<std::string> witnesses = {
      "7 attr 00000100 from 1:23/45.6 by msgid", "7 attr 00000100 from 2:5020/12.7 by intl",
      "7 attr 00000100 from 2:5020/12 by intl", "7 attr 00000100 from 3:633/280 by origin line",
      "7 attr 00000100 from 0:5020/33 by header"};
  TempDir dir;
  for (size_t n = 0; n < whole.size(); ++n) {
    write_file(dir / "7.msg", whole.substr(0, n));
    std::vector<kel::MsgFile> files;
    const Read r = read_msg(dir.path, &files);
    SCOPED_TRACE("cut at " + std::to_string(n) + ": " + r.message);
    // A *.MSG file opens with a fixed header of 190 bytes, and a shorter file cannot be a message.
    // From 190 on the file is valid even with no text, and the header's net and node give the
    // origin.
    if (n < 190) {
      ASSERT_TRUE(r.error);
      ASSERT_EQ(r.records.size(), 0u);
      continue;
    }
    ASSERT_FALSE(r.error);
    ASSERT_EQ(r.records.size(), 1u);
    // The test asks only that the address is one of the whole ones. A half-read address, such as
    // 2:5020/1 from 2:5020/12 or 1:23/45 without its point, is not in the list and fails.
    ASSERT_NE(std::find(witnesses.begin(), witnesses.end(), r.records[0]), witnesses.end());
    ASSERT_EQ(files[0].size, n);
  }
  write_file(dir / "7.msg", whole);
  EXPECT_EQ(read_msg(dir.path).records, std::vector<std::string>{witnesses[0]});
}

TEST(Bases, ABaseWithoutOneOfItsFilesIsAnError) {
  for (const char* file : {"area.jhr", "area.jdx", "area.jdt", "area.sqd", "area.sqi"}) {
    SCOPED_TRACE(file);
    TempDir dir;
    // Both kinds of base are written under the same name in each round, and the file then removed
    // decides which reader is tried.
    write_jam(dir / "area", jam_base({JamMsg()}));
    write_squish(dir / "area", squish_base({SquishMsg()}));
    ASSERT_EQ(unlink((dir / file).c_str()), 0);
    // The JAM extensions all start with .j and the Squish ones do not, so this picks the reader
    // that needs the removed file.
    const Read r = std::strstr(file, ".j") ? read_jam(dir / "area") : read_squish(dir / "area");
    EXPECT_FALSE(r.opened);
    EXPECT_EQ(r.message, "'" + dir / file + "' is missing");
  }
}

TEST(Bases, ReadersAndTossersKeepEachOtherOut) {
  TempDir dir;
  write_jam(dir / "jam", jam_base({JamMsg()}));
  write_squish(dir / "sq", squish_base({SquishMsg()}));
  // Keeps the attempts on a locked base down to a wait of one second each.
  LockWait wait(1);
  // The one file of each base whose first byte serves as the lock: the .jhr for JAM, the .sqd for
  // Squish.
  for (const std::string locked : {"jam.jhr", "sq.sqd"}) {
    SCOPED_TRACE(locked);
    const bool jam = locked == "jam.jhr";
    auto read = [&] { return jam ? read_jam(dir / "jam") : read_squish(dir / "sq"); };
    {
      // Lives to the end of the inner block. The read that follows the block therefore finds the
      // lock gone and shows that the refusal leaves nothing behind.
      Tosser tosser(dir / locked);
      ASSERT_TRUE(tosser.holds());
      const Read r = read();
      EXPECT_FALSE(r.opened);
      EXPECT_NE(r.message.find("stays locked by a tosser"), std::string::npos) << r.message;
    }
    EXPECT_EQ(read().records.size(), 1u);
    // Both readers are declared but only the one for this round is opened, and close is later
    // called on both.
    kel::JamReader jam_reader;
    kel::SquishReader squish_reader;
    ASSERT_TRUE(jam ? jam_reader.open(dir / "jam") : squish_reader.open(dir / "sq"));
    // The probe tries for the lock in a child of its own and lets it go before the expression
    // ends, so it does not disturb the next check.
    EXPECT_FALSE(tosser_could_write(dir / locked)) << "a tosser writes while a reader reads";
    jam_reader.close();
    squish_reader.close();
    EXPECT_TRUE(tosser_could_write(dir / locked)) << "a closed reader keeps its lock";
  }
}

// --- the bases of real tossers ---

// Every message of a base, or a test failure that names the reader's error.
template <typename Reader, typename Message>
std::vector<Message> messages_of(const std::string& base) {
  Reader reader;
  std::vector<Message> all;
  // EXPECT and not ASSERT, because a function that returns a value cannot use the ASSERT macros.
  // The same holds for the check of the last step.
  EXPECT_TRUE(reader.open(base)) << reader.error();
  Message m;
  BaseStep step;
  while ((step = reader.next(m)) == BaseStep::kMessage) all.push_back(m);
  EXPECT_EQ(step, BaseStep::kEnd) << reader.error();
  return all;
}

void packet(const TempDir& dir, const std::string& name, std::vector<std::string> args) {
  // The tool takes the packet's path as its first argument, which is why args is passed by value
  // and extended here.
  args.insert(args.begin(), dir / name);
  auto r = kel_test::run_tool(FIDO_PACKET_EXE, args, dir.path, kel_test::RunOptions{});
  // An ASSERT here leaves only this helper: the test is marked as failed but its caller goes on.
  // The toss lambdas below behave alike.
  ASSERT_EQ(r.status, 0) << name;
}

// Takes what follows the first blank: "2:201/100 00000005" gives 00000005. Without a blank, npos +
// 1 wraps to 0 and the whole text comes back.
std::string serial_of(const std::string& msgid) { return msgid.substr(msgid.find(' ') + 1); }

TEST(RealBases, WhatCrashmailTossesIntoJamAndMsgBasesIsRead) {
  const std::string crashmail = find_in_path("crashmail");
  if (crashmail.empty()) GTEST_SKIP() << "crashmail is missing: apt-get install crashmail";
  TempDir dir;
  for (const char* sub : {"inbound", "outbound", "temp", "msg"})
    ASSERT_EQ(mkdir((dir / sub).c_str(), 0755), 0);
  // All paths lie in the temporary folder, so a run leaves nothing elsewhere. The areas cover both
  // formats that are read back: FIDO, BAD and NETMAIL are JAM bases, MSGS is a folder of *.MSG
  // files.
  write_file(dir / "prefs",
             "SYSOP \"Test Sysop\"\nLOGFILE \"" + dir / "crashmail.log" +
                 "\"\nLOGLEVEL 3\nDUPEFILE \"" + dir / "dupes" +
                 "\" 1000\nDUPEMODE BAD\nINBOUND \"" + dir / "inbound" + "\"\nOUTBOUND \"" +
                 dir / "outbound" + "\"\nTEMPDIR \"" + dir / "temp" + "\"\nCREATEPKTDIR \"" +
                 dir / "temp" + "\"\nPACKETDIR \"" + dir / "outbound" + "\"\nSTATSFILE \"" +
                 dir / "stats" +
                 "\"\nNOROUTE\nAKA 2:201/329.0\nNODE 2:201/100.0 \"\" \"\"\n"
                 "NETMAIL \"NETMAIL\" 2:201/329.0 JAM \"" +
                 dir / "msg/NETMAIL" + "\"\nAREA \"BAD\" 2:201/329.0 JAM \"" + dir / "msg/BAD" +
                 "\"\nAREA \"FIDO\" 2:201/329.0 JAM \"" + dir / "msg/FIDO" +
                 "\"\nEXPORT %2:201/100.0\nAREA \"MSGS\" 2:201/329.0 MSG \"" + dir / "msg/MSGS" +
                 "\"\nEXPORT %2:201/100.0\n");
  auto toss = [&] {
    auto r = kel_test::run_tool(crashmail, {"SETTINGS", dir / "prefs", "TOSS"}, dir.path,
                                kel_test::own_clock());
    ASSERT_EQ(r.status, 0) << r.out;
  };
  // FIDO/00000001 is sent twice on purpose. The second copy is the dupe, so FIDO ends up with two
  // messages and BAD with one.
  packet(dir, "inbound/00000001.pkt",
         {"2:201/100", "2:201/329", "FIDO/00000001", "FIDO/00000002", "FIDO/00000001",
          "MSGS/00000003", "MSGS/00000004", "NETMAIL/00000005"});
  toss();
  const auto fido = messages_of<kel::JamReader, kel::JamMessage>(dir / "msg/FIDO");
  // Has to stop the test, since the code after it indexes these messages.
  ASSERT_EQ(fido.size(), 2u);
  for (size_t i = 0; i < fido.size(); ++i) {
    EXPECT_EQ(fido[i].number, i + 1);
    // A tossed message came from elsewhere, so neither the local nor the deleted bit may be set.
    EXPECT_EQ(fido[i].attribute & (kel::kJamLocal | kel::kJamDeleted), 0u);
    EXPECT_EQ(fido[i].oaddress, "2:201/100");
    EXPECT_EQ(fido[i].msgid, "2:201/100 0000000" + std::to_string(i + 1));
  }
  // The dupe went to BAD, the netmail to its base.
  EXPECT_EQ((messages_of<kel::JamReader, kel::JamMessage>(dir / "msg/BAD").size()), 1u);
  const auto netmail = messages_of<kel::JamReader, kel::JamMessage>(dir / "msg/NETMAIL");
  ASSERT_EQ(netmail.size(), 1u);
  EXPECT_EQ(serial_of(netmail[0].msgid), "00000005");
  std::vector<kel::MsgFile> files;
  const Read msgs = read_msg(dir / "msg/MSGS", &files);
  EXPECT_FALSE(msgs.error) << msgs.message;
  ASSERT_EQ(files.size(), 2u);
  // The folder gives its files in no fixed order, so only the difference of the numbers is
  // checked, not which message got which.
  EXPECT_NE(files[0].number, files[1].number);
  for (const auto& f : files) {
    EXPECT_EQ(kel::to_string(f.origin.address), "2:201/100");
    EXPECT_EQ(f.origin.from, OriginFrom::kMsgid);
    EXPECT_EQ(f.attribute & kel::kMsgLocal, 0);
  }

  // A second toss adds to the end of the base.
  packet(dir, "inbound/00000002.pkt", {"2:201/100", "2:201/329", "FIDO/00000006"});
  toss();
  kel::JamReader reader;
  ASSERT_TRUE(reader.open(dir / "msg/FIDO")) << reader.error();
  EXPECT_EQ(reader.active_msgs(), 3u);
  const auto more = messages_of<kel::JamReader, kel::JamMessage>(dir / "msg/FIDO");
  ASSERT_EQ(more.size(), 3u);
  // The messages of the first toss have to read back unchanged, which shows that the new one was
  // added behind them.
  EXPECT_EQ(jam_line(more[0]) + jam_line(more[1]), jam_line(fido[0]) + jam_line(fido[1]));
  EXPECT_EQ(more[2].number, 3u);
  EXPECT_EQ(serial_of(more[2].msgid), "00000006");
}

TEST(RealBases, WhatHptTossesIntoSquishJamAndMsgBasesIsRead) {
  const std::string shared = KEL_SHARED_DIR, hpt = HPT_DIR "/hpt";
  // Skips when no shared folder was set at build time or hpt is not there. If a file named failed
  // exists in its place, its text becomes the reason for the skip.
  if (shared.empty() || !kel_test::exists(hpt))
    GTEST_SKIP() << (kel_test::exists(HPT_DIR "/failed") ? read_file(HPT_DIR "/failed")
                                                         : "hpt is not built in " HPT_DIR);
  // fidoconfig takes a path up to its first blank.
  TempDir dir{kel_test::tosser_temp_root()};
  for (const char* sub :
       {"in", "protin", "localin", "tmpin", "out", "tmpout", "log", "dupes", "etc", "msg"})
    ASSERT_EQ(mkdir((dir / sub).c_str(), 0755), 0);
  std::string config = read_file(shared + "/tossers/hpt/data/fidoconfig/config.in");
  // Puts real values in place of the markers in the template, as often as they occur. The search
  // starts over after each replacement, so a value must not contain its own marker or the loop
  // would not end.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"@FIDO@", dir.path},
                                 {"@LOGLEVELS@", "1234567890ABCDEF"}})
    for (size_t at; (at = config.find(from)) != std::string::npos;)
      config.replace(at, from.size(), to);
  write_file(dir / "etc/config", config);
  // Numbers the packets so that each toss gets a new file name. Seven zeros and one digit make the
  // eight characters of the name, which holds up to nine packets.
  int packets = 0;
  auto toss = [&](const std::vector<std::string>& messages) {
    std::vector<std::string> args = {"2:5020/1", "2:5020/999", "--password", "SECRET"};
    args.insert(args.end(), messages.begin(), messages.end());
    packet(dir, "protin/0000000" + std::to_string(++packets) + ".pkt", args);
    auto r = kel_test::run_tool(hpt, {"-c", dir / "etc/config", "toss"}, dir.path,
                                kel_test::own_clock());
    ASSERT_EQ(r.status, 0) << r.out;
  };
  // Serials run on across the areas, so each area's messages can be told by their serials: LINUX
  // gets 3 and 4, which is where the i + 3 below comes from.
  toss({"FIDO/00000001", "FIDO/00000002", "LINUX/00000003", "LINUX/00000004", "ECHO.A/00000005",
        "ECHO.A/00000006", "NETMAIL/00000007"});

  const auto fido = messages_of<kel::SquishReader, kel::SquishMessage>(dir / "msg/fido");
  ASSERT_EQ(fido.size(), 2u);
  for (size_t i = 0; i < fido.size(); ++i)
    EXPECT_EQ(squish_line(fido[i]), std::to_string(i + 1) + " umsgid " + std::to_string(i + 1) +
                                        " attr " + hex(kel::kSquishUid) + " from 2:5020/1");
  // hpt writes no OADDRESS into a JAM base: the MSGID tells the origin.
  const auto linux = messages_of<kel::JamReader, kel::JamMessage>(dir / "msg/linux");
  ASSERT_EQ(linux.size(), 2u);
  for (size_t i = 0; i < linux.size(); ++i) {
    EXPECT_EQ(linux[i].number, i + 1);
    EXPECT_FALSE(linux[i].has_oaddress);
    EXPECT_EQ(linux[i].msgid, "2:5020/1 0000000" + std::to_string(i + 3));
    EXPECT_EQ(linux[i].attribute & (kel::kJamLocal | kel::kJamDeleted), 0u);
  }
  for (const char* folder : {"msg/echo.a", "msg/netmail"}) {
    SCOPED_TRACE(folder);
    std::vector<kel::MsgFile> files;
    const Read r = read_msg(dir / folder, &files);
    EXPECT_FALSE(r.error) << r.message;
    // Two messages went to ECHO.A and one to NETMAIL.
    EXPECT_EQ(files.size(), std::string(folder) == "msg/echo.a" ? 2u : 1u);
    for (const auto& f : files) {
      EXPECT_EQ(kel::to_string(f.origin.address), "2:5020/1");
      EXPECT_EQ(f.origin.from, OriginFrom::kMsgid);
    }
  }

  // A second toss adds to the end of each base, under new numbers.
  toss({"FIDO/00000008", "LINUX/00000009", "ECHO.A/0000000a"});
  kel::SquishReader squish;
  ASSERT_TRUE(squish.open(dir / "msg/fido")) << squish.error();
  EXPECT_EQ(squish.num_msg(), 3u);
  // The UMSGID the next message would get, one above the highest in use, as nothing has been
  // deleted from this base.
  EXPECT_EQ(squish.next_umsgid(), 4u);
  squish.close();
  const auto fido_more = messages_of<kel::SquishReader, kel::SquishMessage>(dir / "msg/fido");
  ASSERT_EQ(fido_more.size(), 3u);
  EXPECT_EQ(squish_line(fido_more[2]),
            "3 umsgid 3 attr " + hex(kel::kSquishUid) + " from 2:5020/1");
  // The same check as for Squish, but also that the first two messages still give the same lines
  // as after the first toss.
  const auto linux_more = messages_of<kel::JamReader, kel::JamMessage>(dir / "msg/linux");
  ASSERT_EQ(linux_more.size(), 3u);
  EXPECT_EQ(jam_line(linux_more[0]) + jam_line(linux_more[1]),
            jam_line(linux[0]) + jam_line(linux[1]));
  EXPECT_EQ(serial_of(linux_more[2].msgid), "00000009");
  std::vector<kel::MsgFile> echo;
  read_msg(dir / "msg/echo.a", &echo);
  EXPECT_EQ(echo.size(), 3u);
}

}  // namespace
