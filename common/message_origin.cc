#include "message_origin.h"

#include <cstdint>

namespace kel {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_line_end(char c) { return c == '\r' || c == '\n' || c == '\0'; }

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s[0])) s.remove_prefix(1);
  return s;
}

// The first word of s and what follows it.
std::string_view take_word(std::string_view& s) {
  s = skip_blanks(s);
  size_t n = 0;
  while (n < s.size() && !is_blank(s[n])) ++n;
  std::string_view word = s.substr(0, n);
  s.remove_prefix(n);
  return word;
}

// A point number alone: 1 to 5 digits that fit 16 bits.
bool parse_point(std::string_view word, uint16_t& point) {
  if (word.empty() || word.size() > 5) return false;
  uint32_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > 0xFFFF) return false;
  point = static_cast<uint16_t>(v);
  return true;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

struct Scan {
  bool msgid = false, intl = false, fmpt = false, origin = false;
  FidoAddress msgid_address, intl_address, origin_address;
  uint16_t point = 0;

  void line(std::string_view s) {
    if (starts_with(s, "\x01MSGID:")) {
      s.remove_prefix(7);
      if (!msgid) msgid = parse_fido_address(take_word(s), msgid_address);
    } else if (starts_with(s, "\x01INTL ")) {
      s.remove_prefix(6);
      take_word(s);  // the destination
      FidoAddress a;
      if (!intl && parse_fido_address(take_word(s), a) && a.zone != 0) {
        intl = true;
        intl_address = a;
      }
    } else if (starts_with(s, "\001FMPT ")) {
      s.remove_prefix(6);
      if (!fmpt) fmpt = parse_point(take_word(s), point);
    } else if (starts_with(s, " * Origin:")) {
      // The address stands in the line's last parentheses, at its end; the
      // last Origin line is the message's own, one quoted above it is not.
      while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
      const size_t open = s.rfind('(');
      FidoAddress a;
      if (!s.empty() && s.back() == ')' && open != std::string_view::npos &&
          parse_fido_address(s.substr(open + 1, s.size() - open - 2), a)) {
        origin = true;
        origin_address = a;
      }
    }
  }

  // Hands each whole line of bytes to line(); false when a NUL ended the
  // text.
  bool lines(std::string_view bytes, bool first_is_cut) {
    size_t at = 0;
    if (first_is_cut) {
      while (at < bytes.size() && !is_line_end(bytes[at])) ++at;
      if (at < bytes.size() && bytes[at] == '\0') return false;
      ++at;
    }
    while (at < bytes.size()) {
      size_t end = at;
      while (end < bytes.size() && !is_line_end(bytes[end])) ++end;
      if (end == bytes.size()) break;  // cut by the end of the bytes
      line(bytes.substr(at, end - at));
      if (bytes[end] == '\0') return false;
      at = end + 1;
    }
    return true;
  }
};

}  // namespace

MessageOrigin origin_in_text(std::string_view head, std::string_view tail) {
  Scan scan;
  if (scan.lines(head, false) && !tail.empty()) scan.lines(tail, true);
  MessageOrigin o;
  if (scan.msgid) {
    o.address = scan.msgid_address;
    o.from = OriginFrom::kMsgid;
  } else if (scan.intl) {
    o.address = scan.intl_address;
    o.address.point = scan.fmpt ? scan.point : 0;
    o.from = OriginFrom::kIntl;
  } else if (scan.origin) {
    o.address = scan.origin_address;
    o.from = OriginFrom::kOriginLine;
  }
  return o;
}

}  // namespace kel
