/*
 * Keeps bytes in order of arrival: the older ones in a scratch file, created at the first spill,
 * and the newest in mem. Reads join the two.
 */
#include "held.h"

#include <algorithm>
#include <cstring>

#include "platform.h"
#include "run.h"

namespace kel {

HeldBytes::~HeldBytes() {
  if (file >= 0) close_file(file);
}

void HeldBytes::spill() {
  if (file < 0) {
    file = open_scratch(beside);
    if (file < 0) fail(write_failure, message_name());
  }
  if (!write_at(file, mem, used, file_len)) fail(write_failure, message_name());
  file_len += used;
  used = 0;
}

void HeldBytes::append(const char* p, size_t n) {
  buffer_bytes(mem, sizeof mem, used, p, n, [this] { spill(); });
}

void HeldBytes::put(std::string_view text) {
  each_dos_piece(text, [this](const char* p, size_t n) {
    append(p, n);
    return true;
  });
}

size_t HeldBytes::read_or_zero(int64_t at, char* out, size_t n) {
  n = static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(n, size() - at)));
  for (size_t done = 0; done < n;) {
    const int64_t from = at + static_cast<int64_t>(done);
    // With 100 bytes in the file and 20 in mem, a read of 30 at 90 takes 10 from the file, then 20
    // from mem.
    if (from >= file_len) {
      memcpy(out + done, mem + (from - file_len), n - done);
      break;
    }
    size_t want = static_cast<size_t>(std::min<int64_t>(n - done, file_len - from));
    int64_t got = read_at(file, out + done, want, from);
    // A failure gives 0 even when part was copied; read tells it from the end of the data by at <
    // size().
    if (got <= 0) return 0;
    done += static_cast<size_t>(got);
  }
  return n;
}

size_t HeldBytes::read(int64_t at, char* out, size_t n) {
  size_t got = read_or_zero(at, out, n);
  if (got == 0 && n > 0 && at < size()) fail(read_failure, message_name());
  return got;
}

}  // namespace kel
