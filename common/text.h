// The bytes of DOS text that every reader and writer shares: the Ctrl-Z that
// ends the data, white space, CR LF line ends and the block a file is read
// and buffered in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kel {

inline constexpr char kCtrlZ = '\x1A';

// Bytes read from a file, or buffered for it, at a time.
inline constexpr size_t kBlockSize = 64 * 1024;

// Whether c separates words: blank, tab, LF, vertical tab, form feed or CR.
inline bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The bytes of a word, read without a byte beyond them: up to 16 as two
// words that may overlap, which tell the whole of such a word, for a hash
// and a compare without a call.
struct Loads {
  uint64_t lo = 0, hi = 0;
  Loads(const char* w, size_t n) {
    if (n >= 8) {
      memcpy(&lo, w, 8);
      memcpy(&hi, w + n - 8, 8);
    } else if (n >= 4) {
      uint32_t a, b;
      memcpy(&a, w, 4);
      memcpy(&b, w + n - 4, 4);
      lo = a;
      hi = b;
    } else if (n > 0) {
      lo = uint64_t{static_cast<unsigned char>(w[0])} |
           uint64_t{static_cast<unsigned char>(w[n / 2])} << 8 |
           uint64_t{static_cast<unsigned char>(w[n - 1])} << 16;
    }
  }
  bool operator==(const Loads& o) const { return lo == o.lo && hi == o.hi; }
  // A hash of a word of n bytes from its loads, in one round: tags and
  // names are looked up by it once a line or a count word.
  uint32_t hash(size_t n) const {
    uint64_t h = (lo ^ n * 0x9E3779B97F4A7C15u) * 0xFF51AFD7ED558CCDu;
    h = (h ^ (h >> 29) ^ hi) * 0xC4CEB9FE1A85EC53u;
    h ^= h >> 32;
    return static_cast<uint32_t>(h);
  }
};

// Hands text to emit piece by piece, each LF as CR LF; stops and returns
// false when emit does.
template <typename Emit>
inline bool each_dos_piece(std::string_view text, Emit emit) {
  while (!text.empty()) {
    size_t lf = text.find('\n');
    size_t n = lf == std::string_view::npos ? text.size() : lf;
    if (!emit(text.data(), n)) return false;
    if (lf == std::string_view::npos) break;
    if (!emit("\r\n", 2)) return false;
    text.remove_prefix(n + 1);
  }
  return true;
}

// Adds the n bytes at p to buf[0, cap), of which `used` are taken, calling
// flush to empty it whenever it is full.
template <typename Flush>
inline void buffer_bytes(char* buf, size_t cap, size_t& used, const char* p, size_t n,
                         Flush flush) {
  while (n > 0) {
    if (used == cap) flush();
    size_t chunk = std::min(n, cap - used);
    memcpy(buf + used, p, chunk);
    used += chunk;
    p += chunk;
    n -= chunk;
  }
}

}  // namespace kel
