/*
 * Gathers text in a fixed buffer, with each LF made CR LF, and spills to a scratch file, opened at
 * the first spill. The file holds the older bytes and the buffer those after them, so a read
 * crosses from one to the other. Scratch file errors go to fail.
 */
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
    // Spilling waits for a further byte, so text that just fills the buffer stays in memory.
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
  // Clamps to what is held: size 10, at 8, n 5 gives 2; past the end gives 0.
  n = static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(n, size() - at)));
  for (size_t done = 0; done < n;) {
    const int64_t from = at + static_cast<int64_t>(done);
    if (from >= file_len) {
      memcpy(out + done, mem + (from - file_len), n - done);
      break;
    }
    size_t want = static_cast<size_t>(std::min<int64_t>(n - done, file_len - from));
    int64_t got = read_at(file, out + done, want, from);
    if (got <= 0) fail(msg::kScratch, beside);
    done += static_cast<size_t>(got);
  }
  return n;
}

}  // namespace kel
