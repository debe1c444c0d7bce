#include "base_count.h"

#include <cstring>

#include "fd.h"
#include "jam_base.h"
#include "msg_folder.h"
#include "platform.h"
#include "squish_base.h"

namespace kel::day {

namespace {

// A *.MSG file written this recently may still be being written.
constexpr int64_t kSettleSeconds = 5;

char letter_of(BaseFormat f) {
  return f == BaseFormat::kJam ? 'j' : f == BaseFormat::kSquish ? 's' : 'm';
}

// The file that tells whether the base is there.
std::string witness_of(const AreaBase& area) {
  switch (area.format) {
    case BaseFormat::kJam: return area.path + ".jhr";
    case BaseFormat::kSquish: return area.path + ".sqd";
    case BaseFormat::kMsg: break;
  }
  return area.path;
}

// 1 where the base is there, 0 where it is not, -1 where that cannot be told.
int base_there(const AreaBase& area) {
  PathInfo info;
  if (!path_info(witness_of(area).c_str(), info)) return -1;
  return info.kind != PathInfo::kMissing;
}

BaseGain unread(const BaseMark* from, const AreaBase& area, const std::string& why) {
  BaseGain g;
  g.kind = BaseGain::kUnread;
  g.reached = from ? *from : missing_mark(area);
  g.why = why;
  return g;
}

BaseGain cannot_tell(BaseGain g, const std::string& why) {
  g.kind = BaseGain::kCannotTell;
  g.count = 0;
  g.why = why;
  return g;
}

bool jam_own(const JamMessage& m, const std::vector<FidoAddress>& akas) {
  if (m.attribute & kJamLocal) return true;
  FidoAddress a;
  if (m.has_oaddress && parse_fido_address(m.oaddress, a)) return from_board(a, akas);
  if (m.has_msgid && parse_fido_address(m.msgid.substr(0, m.msgid.find(' ')), a))
    return from_board(a, akas);
  return false;
}

BaseGain count_jam(const AreaBase& area, const BaseMark* from, const std::vector<FidoAddress>& akas) {
  JamReader reader;
  if (!reader.open(area.path)) return unread(from, area, reader.error());
  BaseGain g;
  g.reached = BaseMark{'j', true, 0, 0, 0, area.path};
  auto is_mark = [&](const JamMessage& m) {
    return m.msgid_crc == from->id && m.date_written == from->id2;
  };
  auto counts = [&](const JamMessage& m) { return !(m.attribute & kJamDeleted) && !jam_own(m, akas); };
  auto note = [&](const JamMessage& m) {
    g.reached.number = m.number;
    g.reached.id = m.msgid_crc;
    g.reached.id2 = m.date_written;
  };
  JamMessage m;
  BaseStep step;
  // A base may number its messages from 0: a mark of none has no ids either.
  const bool marked =
      from && from->present && (from->number != 0 || from->id != 0 || from->id2 != 0);
  if (marked) {
    // Where the base was only added to, the mark is where it was left.
    reader.seek(from->number);
    if ((step = reader.next(m)) == BaseStep::kMessage && m.number == from->number && is_mark(m)) {
      note(m);
      while ((step = reader.next(m)) == BaseStep::kMessage)
        if (counts(m)) {
          ++g.count;
          note(m);
        }
      if (step == BaseStep::kError) return unread(from, area, reader.error());
      return g;
    }
    if (step == BaseStep::kError) return unread(from, area, reader.error());
    // Packed or renumbered: the mark is looked for by what it is.
    reader.seek(0);
  }
  int64_t after_mark = 0;
  int found = 0;
  while ((step = reader.next(m)) == BaseStep::kMessage) {
    if (marked && is_mark(m)) {
      ++found;
      after_mark = 0;
      note(m);
    } else if (counts(m)) {
      ++g.count;
      ++after_mark;
      note(m);
    }
  }
  if (step == BaseStep::kError) return unread(from, area, reader.error());
  if (!from) g.count = 0;
  if (!marked) return g;
  if (found != 1)
    return cannot_tell(g, found == 0 ? "the last message counted is no longer in the base"
                                     : "the last message counted is in the base more than once");
  g.count = after_mark;
  return g;
}

BaseGain count_squish(const AreaBase& area, const BaseMark* from,
                      const std::vector<FidoAddress>& akas) {
  SquishReader reader;
  if (!reader.open(area.path)) return unread(from, area, reader.error());
  BaseGain g;
  g.reached = BaseMark{'s', true, reader.next_umsgid(), 0, 0, area.path};
  if (!from) return g;
  const uint32_t first = from->present ? from->number : 0;
  if (reader.next_umsgid() < first)
    return cannot_tell(g, "the base numbers its messages anew: it was made again");
  reader.skip_below(first);
  SquishMessage m;
  BaseStep step;
  while ((step = reader.next(m)) == BaseStep::kMessage)
    g.count += !(m.attribute & kSquishLocal) && !from_board(m.orig, akas);
  if (step == BaseStep::kError) return unread(from, area, reader.error());
  return g;
}

// The first *.MSG file of a folder above `above` that is not yet whole, by
// its name, size and age; 2^32 where there is none.
struct MsgScan {
  bool ok = true;
  std::string why;
  uint64_t unsettled = uint64_t{1} << 32;
};

MsgScan scan_msg(const std::string& folder, uint32_t above, bool wait, int64_t now) {
  MsgScan s;
  // With no tosser to wait for, the files are as they stay: one too short is
  // no message, which the reader says, rather than the end of every count.
  if (!wait) return s;
  FolderWalk walk;
  if (!walk.open(folder.c_str())) return {false, "'" + folder + "' cannot be read as a folder"};
  std::string name;
  while (walk.next(name)) {
    const uint32_t n = msg_file_number(name);
    if (n <= above || n >= s.unsettled) continue;
    const std::string path = folder + "/" + name;
    Fd fd(open_read_plain(path.c_str()));
    FileInfo info;
    if (!fd.valid() || !file_info(fd.get(), info)) {
      // Gone since its name was read (renumbered or removed meanwhile), or no
      // file, which the reader passes over.
      if (!leads_somewhere(path.c_str()) || !plain_file(path.c_str())) continue;
      return {false, "'" + path + "' cannot be read"};
    }
    // A file may be cut short while it is written; one that stays so past
    // the time of a write is damaged, and the reader passes over it.
    const bool whole = info.modified + kSettleSeconds <= now;
    if (!whole && n == 1 && info.size >= 36) {
      unsigned char from_field[36];
      if (read_at(fd.get(), from_field, sizeof from_field, 0) == 36 &&
          msg_high_water(from_field, sizeof from_field))
        continue;
    }
    if (!whole) s.unsettled = n;
  }
  if (walk.failed()) return {false, "'" + folder + "' cannot be read on as a folder"};
  return s;
}

bool msg_own(const MsgFile& f, const std::vector<FidoAddress>& akas) {
  return (f.attribute & kMsgLocal) ||
         (f.origin.from != OriginFrom::kNone && from_board(f.origin.address, akas));
}

BaseGain count_msg(const AreaBase& area, const BaseMark* from, const std::vector<FidoAddress>& akas,
                   bool wait, int64_t now) {
  BaseGain g;
  g.reached = BaseMark{'m', true, 0, 0, 0, area.path};
  MsgFolderReader reader;
  reader.pass_over_damaged();
  MsgFile f;
  BaseStep step;
  auto fail = [&] { return unread(from, area, reader.error()); };
  auto is_mark = [&](const MsgFile& file) { return file.size == from->id && file.hash == from->id2; };
  // The mark's file, found at its number, or else by what it is, where a
  // pack renumbered the folder.
  const uint32_t want = from && from->present ? from->number : 0;
  uint32_t anchor = 0;
  bool lost = false;
  if (want != 0) {
    int found = 0;
    for (const bool at_place : {true, false}) {
      if (!reader.open(area.path)) return fail();
      if (at_place) reader.only_between(want - 1, uint64_t{want} + 1);
      while ((step = reader.next(f)) == BaseStep::kMessage)
        if (is_mark(f)) {
          ++found;
          anchor = f.number;
        }
      if (step == BaseStep::kError) return fail();
      if (at_place && found == 1) break;
      if (at_place) found = 0;
    }
    lost = found != 1;
  }
  // Where nothing is counted, the mark goes past every file there is, whole
  // or not: none of them may be counted later.
  const bool counting = from && !lost;
  uint64_t below = uint64_t{1} << 32;
  if (counting) {
    const MsgScan scan = scan_msg(area.path, anchor, wait, now);
    if (!scan.ok) return unread(from, area, scan.why);
    below = scan.unsettled;  // what is counted ends before a file not yet whole
  }
  if (!reader.open(area.path)) return fail();
  reader.only_between(counting ? anchor : 0, below);
  // The mark is the last message from outside: files of the board's own,
  // such as answers that a tosser deletes once sent, may go, and their
  // numbers be given again.
  uint32_t last = 0;
  while ((step = reader.next(f)) == BaseStep::kMessage) {
    if (msg_own(f, akas)) continue;
    g.count += counting;
    if (f.number > last) {
      last = f.number;
      g.reached.number = f.number;
      g.reached.id = f.size;
      g.reached.id2 = f.hash;
    }
  }
  if (step == BaseStep::kError) return fail();
  if (!reader.passed_over().empty())
    g.note = "'" + reader.passed_over() + "'" + " can hold no message, and is passed over";
  if (counting && last == 0 && anchor != 0) {
    g.reached.number = anchor;
    g.reached.id = from->id;
    g.reached.id2 = from->id2;
  }
  if (lost)
    return cannot_tell(g, "the last message counted is no longer in the folder, or is there twice");
  return g;
}

}  // namespace

BaseMark missing_mark(const AreaBase& area) {
  return BaseMark{letter_of(area.format), false, 0, 0, 0, area.path};
}

bool from_board(const FidoAddress& origin, const std::vector<FidoAddress>& akas) {
  for (const FidoAddress& a : akas)
    if (origin.net == a.net && origin.node == a.node && origin.point == a.point &&
        (origin.zone == 0 || origin.zone == a.zone))
      return true;
  return false;
}

BaseGain count_gain(const AreaBase& area, const BaseMark* from,
                    const std::vector<FidoAddress>& akas, bool wait_for_new, int64_t now) {
  if (from && from->format != letter_of(area.format)) {
    // The area's base changed its format: its old mark tells nothing.
    BaseGain g = count_gain(area, nullptr, akas, wait_for_new, now);
    if (g.kind == BaseGain::kUnread) return unread(from, area, g.why);
    return cannot_tell(g, "the base changed its format");
  }
  const int there = base_there(area);
  if (there < 0) return unread(from, area, "'" + witness_of(area) + "' cannot be looked at");
  if (there == 0) {
    BaseGain g;
    g.reached = missing_mark(area);
    if (from && from->present) return cannot_tell(g, "the base is gone");
    return g;
  }
  switch (area.format) {
    case BaseFormat::kJam: return count_jam(area, from, akas);
    case BaseFormat::kSquish: return count_squish(area, from, akas);
    case BaseFormat::kMsg: break;
  }
  return count_msg(area, from, akas, wait_for_new, now);
}

}  // namespace kel::day
