// The key kelfeed writes for a tag, which keltos counts exactly: the tag's
// name field, then its length between two bytes that no tag holds, so that
// no key lies inside another tag's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pattern.h"

namespace kel {

// Closes the tag and its length in a key; no tag holds it.
inline constexpr char kKeyClose = '|';

// Whether a tag can be keyed: not empty, at most kMaxTag bytes, and without
// a blank, a tab, kKeyClose or a control byte (0x00 to 0x1F).
enum class TagCheck { kGood, kEmpty, kTooLong, kBadByte };
TagCheck check_tag(std::string_view tag);

// The key of a tag: the tag padded with blanks to the 15 columns of keltos's
// name field, kKeyClose, its length in decimal and kKeyClose again. Its first
// 15 bytes are the tag's name field, and no key lies inside another tag's.
std::string key_of(std::string_view tag);
// The longest key: a tag of kMaxTag bytes, its length and kKeyClose twice.
inline constexpr size_t kMaxKey = kMaxTag + 5;
// Writes the key of a tag of at most kMaxTag bytes to out; returns its
// length.
size_t put_key(std::string_view tag, char* out);

}  // namespace kel
