// Reads the input as a message base, JAM, Squish or *.MSG as its first byte
// chooses, then again with one of its files cut where the input says, and
// checks what the readers promise: no crash or read out of bounds, messages
// in the order of their numbers, and from a cut base no more than the
// messages of the whole one before the cut (a *.MSG file cut gives its own
// header's message, with a witness of its origin no better than the whole
// file's).
//
// The input: a byte of kind (its low bits the format, bit 2 which file is
// cut), two bytes of where the cut falls, two bytes of the first file's
// size, two bytes of the .jdt's size, then the first file (.jdx, .sqi or
// 1.MSG) and the rest, the second (.jhr, .sqd or 2.MSG). Numbers are little
// endian.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_folder.h"
#include "jam_base.h"
#include "msg_folder.h"
#include "squish_base.h"

namespace {

const char* const kFiles[] = {"base.jhr", "base.jdx", "base.jdt", "base.sqd",
                              "base.sqi", "1.msg",    "2.msg",    nullptr};

const std::string& folder() { return fuzz_folder("kel-bases-fuzz", kFiles); }

void put(const std::string& name, const std::string& bytes) {
  FILE* f = fopen((folder() + "/" + name).c_str(), "wb");
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) abort();
}

struct Jam {
  std::vector<kel::JamMessage> messages;
  bool error = false;
};

Jam read_jam() {
  Jam j;
  kel::JamReader reader;
  if (!reader.open(folder() + "/base")) return j.error = true, j;
  kel::JamMessage m;
  kel::BaseStep step;
  uint64_t last = 0;
  while ((step = reader.next(m)) == kel::BaseStep::kMessage) {
    if (m.number < reader.base_msg_num() || (!j.messages.empty() && m.number <= last)) abort();
    if (m.oaddress.size() > kel::kJamFieldMax || m.msgid.size() > kel::kJamFieldMax) abort();
    last = m.number;
    j.messages.push_back(m);
  }
  j.error = step == kel::BaseStep::kError;
  if (j.error && reader.error().empty()) abort();
  return j;
}

bool same(const kel::JamMessage& a, const kel::JamMessage& b) {
  return a.number == b.number && a.attribute == b.attribute && a.msgid_crc == b.msgid_crc &&
         a.date_written == b.date_written && a.has_oaddress == b.has_oaddress &&
         a.oaddress == b.oaddress && a.has_msgid == b.has_msgid && a.msgid == b.msgid;
}

struct Squish {
  std::vector<kel::SquishMessage> messages;
  bool error = false;
};

Squish read_squish() {
  Squish s;
  kel::SquishReader reader;
  if (!reader.open(folder() + "/base")) return s.error = true, s;
  kel::SquishMessage m;
  kel::BaseStep step;
  while ((step = reader.next(m)) == kel::BaseStep::kMessage) {
    if (m.umsgid >= reader.next_umsgid() ||
        (!s.messages.empty() && m.umsgid <= s.messages.back().umsgid))
      abort();
    s.messages.push_back(m);
  }
  s.error = step == kel::BaseStep::kError;
  if (s.error && reader.error().empty()) abort();
  return s;
}

bool same(const kel::SquishMessage& a, const kel::SquishMessage& b) {
  return a.number == b.number && a.umsgid == b.umsgid && a.attribute == b.attribute &&
         a.orig == b.orig;
}

// Each messages of the cut base is the whole one's of its place.
template <typename Base>
void check_prefix(const Base& whole, const Base& cut) {
  if (cut.messages.size() > whole.messages.size()) abort();
  for (size_t i = 0; i < cut.messages.size(); ++i)
    if (!same(cut.messages[i], whole.messages[i])) abort();
}

// The *.MSG files by number: 1 and 2, or missing when the reader did not
// hand it out.
struct Msg {
  bool has[3] = {};
  kel::MsgFile files[3];
  bool error = false;
};

Msg read_msg() {
  Msg out;
  kel::MsgFolderReader reader;
  if (!reader.open(folder())) abort();
  kel::MsgFile f;
  kel::BaseStep step;
  while ((step = reader.next(f)) == kel::BaseStep::kMessage) {
    if (f.number < 1 || f.number > 2 || out.has[f.number] || f.size < 190) abort();
    if (f.origin.from == kel::OriginFrom::kHeader && f.origin.address.zone != 0) abort();
    out.has[f.number] = true;
    out.files[f.number] = f;
  }
  out.error = step == kel::BaseStep::kError;
  return out;
}

// A cut file's lines are a prefix of the whole file's: a first MSGID or
// INTL it holds is the whole file's too, and its best witness is no better.
void check_cut_file(const kel::MsgFile& whole, const kel::MsgFile& cut) {
  using kel::OriginFrom;
  if (cut.number != whole.number || cut.attribute != whole.attribute) abort();
  const auto& c = cut.origin;
  const auto& w = whole.origin;
  switch (c.from) {
    case OriginFrom::kMsgid:
      if (w.from != OriginFrom::kMsgid || w.address != c.address) abort();
      break;
    case OriginFrom::kIntl:
      if (w.from != OriginFrom::kMsgid && w.from != OriginFrom::kIntl) abort();
      if (w.from == OriginFrom::kIntl &&
          (w.address.zone != c.address.zone || w.address.net != c.address.net ||
           w.address.node != c.address.node))
        abort();
      break;
    case OriginFrom::kOriginLine:
      if (w.from == OriginFrom::kNone || w.from == OriginFrom::kHeader) abort();
      break;
    case OriginFrom::kHeader:
      if (w.from == OriginFrom::kNone || (w.from == OriginFrom::kHeader && w.address != c.address))
        abort();
      break;
    case OriginFrom::kNone:
      if (w.from == OriginFrom::kHeader) abort();
      break;
  }
}

unsigned le16(const uint8_t* p) { return p[0] | p[1] << 8; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const unsigned kind = data[0] % 4, cut_first = data[0] & 4, cut_at = le16(data + 1);
  const size_t first_size = std::min<size_t>(le16(data + 3), size - 7);
  const std::string jdt(le16(data + 5), '\0');
  const std::string first(reinterpret_cast<const char*>(data) + 7, first_size);
  const std::string second(reinterpret_cast<const char*>(data) + 7 + first_size,
                           size - 7 - first_size);
  const std::string& to_cut = cut_first ? first : second;
  const std::string cut = to_cut.substr(0, cut_at % (to_cut.size() + 1));
  if (kind == 0) {
    put("base.jdx", first);
    put("base.jhr", second);
    put("base.jdt", jdt);
    const Jam whole = read_jam();
    put(cut_first ? "base.jdx" : "base.jhr", cut);
    check_prefix(whole, read_jam());
  } else if (kind == 1) {
    put("base.sqi", first);
    put("base.sqd", second);
    const Squish whole = read_squish();
    put(cut_first ? "base.sqi" : "base.sqd", cut);
    check_prefix(whole, read_squish());
  } else {
    put("1.msg", first);
    put("2.msg", second);
    const Msg whole = read_msg();
    const unsigned n = cut_first ? 1 : 2;
    put(cut_first ? "1.msg" : "2.msg", cut);
    const Msg part = read_msg();
    // The other file is as it was; the cut one is shorter or its header gone.
    if (part.has[3 - n] && (!whole.has[3 - n] || part.files[3 - n].hash != whole.files[3 - n].hash))
      abort();
    if (part.has[n] && whole.has[n]) check_cut_file(whole.files[n], part.files[n]);
  }
  return 0;
}
