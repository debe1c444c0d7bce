/*
 * Builds message bases in memory as byte strings and writes them out, so that tests can hold
 * readers against known bytes. put16 and put32 append numbers low byte first and padded makes the
 * fixed-width text fields; the JAM, Squish and *.MSG builders are made of these. Offsets come from
 * the sizes of the growing strings or, for Squish, from a pass made beforehand, so the order of
 * the appends is part of the format.
 */
#include "base_writers.h"

#include <algorithm>
#include <cstdio>

#include "jam_base.h"
#include "tool_run.h"

namespace kel_test {

void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
// Overwrites four bytes in place, so offsets stored elsewhere stay true; all four must already be
// there, or the string grows.
void set32(std::string& s, size_t at, uint32_t v) {
  std::string b;
  put32(b, v);
  s.replace(at, 4, b);
}
// Text longer than n is cut, and text of exactly n bytes gets no closing NUL.
std::string padded(const std::string& text, size_t n) {
  std::string s = text.substr(0, n);
  s.resize(n, '\0');
  return s;
}

std::string hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "%08x", v);
  return b;
}

// --- JAM ---

Jam jam_base(const std::vector<JamMsg>& messages, uint32_t base) {
  Jam j;
  j.jhr = std::string("JAM\0", 4);
  uint32_t active = 0;
  for (const auto& m : messages) active += !m.removed && !(m.attribute & kel::kJamDeleted);
  for (uint32_t v :
       {0x2A000000u, static_cast<uint32_t>(messages.size()), active, 0xFFFFFFFFu, base})
    put32(j.jhr, v);
  // The signature and five numbers take 24 bytes; the NULs fill the header up to 1024, where the
  // first message header starts.
  j.jhr.append(1000, '\0');
  for (size_t i = 0; i < messages.size(); ++i) {
    const JamMsg& m = messages[i];
    // A removed message still takes its 8-byte index record, since a message's number is base plus
    // its place there.
    if (m.removed) {
      put32(j.jdx, 0xFFFFFFFF);
      put32(j.jdx, 0xFFFFFFFF);
      continue;
    }
    std::string sub;
    auto field = [&](unsigned id, const std::string& data) {
      put16(sub, id);
      put16(sub, 0);
      put32(sub, static_cast<uint32_t>(data.size()));
      sub += data;
    };
    if (!m.oaddress.empty()) field(0, m.oaddress);
    field(2, "Poster");
    field(3, "All");
    if (!m.msgid.empty()) field(4, m.msgid);
    field(6, "Subject");
    put32(j.jdx, 0xC4E78E22);  // the CRC of "all"
    // Taken before the header is appended, so it points at the header's first byte.
    put32(j.jdx, static_cast<uint32_t>(j.jhr.size()));
    j.jhr += std::string("JAM\0", 4);
    put16(j.jhr, 1);
    put16(j.jhr, 0);
    put32(j.jhr, static_cast<uint32_t>(sub.size()));
    const uint32_t n = static_cast<uint32_t>(i);
    const uint32_t crc = m.msgid_crc ? m.msgid_crc : 0x1000 + n;
    const uint32_t date = m.date_written ? m.date_written : 699786000 + n;
    // These 16 numbers end a fixed header of 76 bytes. The text's offset is right only because
    // j.jdt grows after this.
    for (uint32_t v : {0u, crc, 0xFFFFFFFFu, 0u, 0u, 0u, date, 0u, 0u, base + n, m.attribute, 0u,
                       static_cast<uint32_t>(j.jdt.size()), static_cast<uint32_t>(m.text.size()),
                       0xFFFFFFFFu, 0u})
      put32(j.jhr, v);
    j.jhr += sub;
    j.jdt += m.text;
  }
  return j;
}

void write_jam(const std::string& base, const Jam& j) {
  write_file(base + ".jhr", j.jhr);
  write_file(base + ".jdx", j.jdx);
  write_file(base + ".jdt", j.jdt);
}

// --- Squish ---

Squish squish_base(const std::vector<SquishMsg>& messages) {
  auto uid = [&](size_t i) {
    return messages[i].umsgid ? messages[i].umsgid : static_cast<uint32_t>(i + 1);
  };
  uint32_t next_uid = 1;
  // Deleted messages count too: umsgids 0, 7 and 0 become 1, 7 and 3, and next_uid 8. With no
  // messages it stays 1.
  for (size_t i = 0; i < messages.size(); ++i) next_uid = std::max(next_uid, uid(i) + 1);
  auto control = [&](size_t i) { return "\x01MSGID: 2:5020/1 " + hex(uid(i)); };
  std::vector<uint32_t> at;
  uint32_t end = kSqHeader;
  // Frames link forwards as well as back, so every offset is worked out before a frame is written.
  // A default message takes 28 + 238 + 25 + 6 = 297 bytes, which puts the frames at 256, 553 and
  // so on.
  for (size_t i = 0; i < messages.size(); ++i) {
    at.push_back(end);
    end += static_cast<uint32_t>(kFrame + kXmsg + control(i).size() + messages[i].text.size());
  }
  // The live frames and the free ones each in a chain of their own.
  auto neighbour = [&](size_t i, int step) -> uint32_t {
    for (long k = static_cast<long>(i) + step; k >= 0 && k < static_cast<long>(messages.size());
         k += step)
      if (messages[k].deleted == messages[i].deleted) return at[k];
    return 0;
  };
  uint32_t live = 0, first = 0, last = 0, first_free = 0, last_free = 0;
  for (size_t i = 0; i < messages.size(); ++i) {
    uint32_t& chain_first = messages[i].deleted ? first_free : first;
    // 0 can mean an empty chain because no frame starts below kSqHeader.
    if (!chain_first) chain_first = at[i];
    (messages[i].deleted ? last_free : last) = at[i];
    live += !messages[i].deleted;
  }
  Squish s;
  put16(s.sqd, kSqHeader);
  put16(s.sqd, 0);
  for (uint32_t v : {live, live, 0u, 0u, next_uid}) put32(s.sqd, v);
  s.sqd += padded("/bbs/msg/fido", 80);
  for (uint32_t v : {first, last, first_free, last_free, end, 0u}) put32(s.sqd, v);
  put16(s.sqd, 0);
  put16(s.sqd, kFrame);
  s.sqd.resize(kSqHeader, '\0');
  for (size_t i = 0; i < messages.size(); ++i) {
    const SquishMsg& m = messages[i];
    const std::string ctrl = control(i);
    const uint32_t length = static_cast<uint32_t>(kXmsg + ctrl.size() + m.text.size());
    for (uint32_t v : {0xAFAE4453u, neighbour(i, 1), neighbour(i, -1), length, length,
                       static_cast<uint32_t>(ctrl.size())})
      put32(s.sqd, v);
    put16(s.sqd, m.deleted ? 1 : 0);
    put16(s.sqd, 0);
    put32(s.sqd, m.attribute);
    s.sqd += padded("Poster", 36) + padded("All", 36) + padded("Subject", 72);
    for (unsigned v : {unsigned{m.orig.zone}, unsigned{m.orig.net}, unsigned{m.orig.node},
                       unsigned{m.orig.point}, 2u, 5020u, 999u, 0u})
      put16(s.sqd, v);
    put32(s.sqd, 0x48001865);
    put32(s.sqd, 0x48001865);
    put16(s.sqd, 0);
    s.sqd.append(4 + 36, '\0');
    put32(s.sqd, uid(i));
    s.sqd += padded("05 Mar 92  09:00:00", 20) + ctrl + m.text;
    // A free frame is written in full above, but only live ones get a 12-byte index record.
    if (!m.deleted) {
      put32(s.sqi, at[i]);
      put32(s.sqi, uid(i));
      put32(s.sqi, 0x682C);
    }
  }
  return s;
}

void write_squish(const std::string& base, const Squish& s) {
  write_file(base + ".sqd", s.sqd);
  write_file(base + ".sqi", s.sqi);
}

// --- *.MSG ---

std::string msg_bytes(const MsgMsg& m) {
  // The header comes to 190 bytes, and the text follows as given, with no NUL added.
  std::string s = padded(m.from, 36) + padded("All", 36) + padded("Subject", 72) +
                  padded("05 Mar 92  09:00:00", 20);
  for (unsigned v : {0u, 999u, unsigned{m.node}, 0u, unsigned{m.net}, 5020u}) put16(s, v);
  // Where other writers keep zones and points, hpt keeps two dates, as here.
  put32(s, 0x48001865);
  put32(s, 0x12855E23);
  for (unsigned v : {0u, unsigned{m.attribute}, 0u}) put16(s, v);
  return s + m.text;
}

}  // namespace kel_test
