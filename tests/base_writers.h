// Message bases written byte by byte, JAM, Squish and *.MSG, for the tests
// of what reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fido_address.h"
#include "squish_base.h"

namespace kel_test {

void put16(std::string& s, unsigned v);
void put32(std::string& s, uint32_t v);
void set32(std::string& s, size_t at, uint32_t v);
// A field of n bytes, padded with NULs.
std::string padded(const std::string& text, size_t n);
std::string hex(uint32_t v);

// --- JAM ---

struct JamMsg {
  uint32_t attribute = 0;
  std::string oaddress = "1:23/45";  // "" for none
  std::string msgid = "1:23/45 0001";
  std::string text = "Hello\r";
  bool removed = false;  // its index record names no header
  // What tells it from others, kept by a pack that renumbers it: its
  // MSGID's CRC, 0x1000 plus its place, and when it was written, 699786000
  // plus its place, where these are 0.
  uint32_t msgid_crc = 0, date_written = 0;
};

struct Jam {
  std::string jhr, jdx, jdt;
};

// The messages numbered from `base`.
Jam jam_base(const std::vector<JamMsg>& messages, uint32_t base = 1);
void write_jam(const std::string& base, const Jam& j);

// --- Squish ---

struct SquishMsg {
  uint32_t attribute = kel::kSquishUid;
  kel::FidoAddress orig{2, 5020, 1, 0};
  bool deleted = false;  // its frame is free and out of the index
  std::string text = "Hello\r";
  uint32_t umsgid = 0;   // its place, from 1, where 0
};

struct Squish {
  std::string sqd, sqi;
};

inline constexpr size_t kSqHeader = 256, kFrame = 28, kXmsg = 238;

// The base's next UMSGID is one above the highest of its messages.
Squish squish_base(const std::vector<SquishMsg>& messages);
void write_squish(const std::string& base, const Squish& s);

// --- *.MSG ---

struct MsgMsg {
  std::string name;  // its file's name
  std::string text;
  uint16_t attribute = 0;
  uint16_t net = 0, node = 0;  // the header's own origin
  std::string from = "Poster";
};

std::string msg_bytes(const MsgMsg& m);

}  // namespace kel_test
