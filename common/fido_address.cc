#include "fido_address.h"

namespace kel {

namespace {

// Takes a decimal number of 1 to 5 digits that fits 16 bits off the front.
bool take_number(std::string_view& text, uint16_t& value) {
  size_t n = 0;
  uint32_t v = 0;
  while (n < text.size() && n < 6 && text[n] >= '0' && text[n] <= '9')
    v = v * 10 + static_cast<uint32_t>(text[n++] - '0');
  if (n == 0 || n > 5 || v > 0xFFFF) return false;
  value = static_cast<uint16_t>(v);
  text.remove_prefix(n);
  return true;
}

bool take(std::string_view& text, char c) {
  if (text.empty() || text[0] != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

bool parse_fido_address(std::string_view text, FidoAddress& address) {
  FidoAddress a;
  uint16_t first;
  if (!take_number(text, first)) return false;
  if (take(text, ':')) {
    a.zone = first;
    if (!take_number(text, a.net)) return false;
  } else {
    a.net = first;
  }
  if (!take(text, '/') || !take_number(text, a.node)) return false;
  if (take(text, '.') && !take_number(text, a.point)) return false;
  if (take(text, '@')) {
    // A domain is a word of its own: letters, digits and a few marks.
    if (text.empty()) return false;
    for (char c : text)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '-' || c == '_'))
        return false;
    text = {};
  }
  if (!text.empty()) return false;
  address = a;
  return true;
}

std::string to_string(const FidoAddress& a) {
  std::string s =
      std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
  if (a.point != 0) s += "." + std::to_string(a.point);
  return s;
}

}  // namespace kel
