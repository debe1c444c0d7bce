#include "held.h"

#include <algorithm>
#include <cstring>

#include "messages.h"

namespace kel {

void HeldBytes::spill() {
  if (file < 0) {
    file = open_scratch(beside);
    if (file < 0) fail(msg::kScratch, beside);
  }
  if (!write_at(file, mem, used, file_len)) fail(msg::kScratch, beside);
  file_len += used;
  used = 0;
}

void HeldBytes::append(const char* p, size_t n) {
  while (n > 0) {
    if (used == sizeof mem) spill();
    size_t chunk = std::min(n, sizeof mem - used);
    memcpy(mem + used, p, chunk);
    used += chunk;
    p += chunk;
    n -= chunk;
  }
}

void HeldBytes::put(std::string_view text) {
  for (;;) {
    size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      append(text.data(), text.size());
      return;
    }
    append(text.data(), lf);
    append("\r\n", 2);
    text.remove_prefix(lf + 1);
  }
}

size_t HeldBytes::read(int64_t at, char* out, size_t n) {
  if (at >= file_len) {
    size_t from = static_cast<size_t>(at - file_len);
    n = std::min(n, used - std::min(used, from));
    memcpy(out, mem + from, n);
    return n;
  }
  n = static_cast<size_t>(std::min<int64_t>(n, file_len - at));
  int64_t got = read_at(file, out, n, at);
  if (got <= 0) fail(msg::kScratch, beside);
  return static_cast<size_t>(got);
}

}  // namespace kel
