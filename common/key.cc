#include "key.h"

#include <cstring>

#include "layout.h"

namespace kel {

TagCheck check_tag(std::string_view tag) {
  if (tag.empty()) return TagCheck::kEmpty;
  if (tag.size() > kMaxTag) return TagCheck::kTooLong;
  for (unsigned char c : tag)
    if (c < 0x20 || c == ' ' || c == kKeyClose) return TagCheck::kBadByte;
  return TagCheck::kGood;
}

size_t put_key(std::string_view tag, char* out) {
  // keltos shows the first 15 bytes of the key, which are the tag's name
  // field. A key holds kKeyClose twice, so a key inside another key's line
  // must cover the same two: then the lengths between them are equal, and
  // so are the padded tags in front of them.
  memcpy(out, tag.data(), tag.size());
  size_t n = tag.size();
  if (n < kNameWidth) {
    memset(out + n, ' ', kNameWidth - n);
    n = kNameWidth;
  }
  out[n++] = kKeyClose;
  char digits[24];
  size_t d = 0;
  for (size_t len = tag.size(); d == 0 || len > 0; len /= 10) digits[d++] = static_cast<char>('0' + len % 10);
  while (d > 0) out[n++] = digits[--d];
  out[n++] = kKeyClose;
  return n;
}

std::string key_of(std::string_view tag) {
  char key[kMaxKey];
  return std::string(key, put_key(tag, key));
}

}  // namespace kel
