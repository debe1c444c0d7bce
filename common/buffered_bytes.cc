/*
 * Appended bytes gather in mem, and spill moves them to the end of a scratch file that the first
 * spill opens. The content is thus the file's first file_len bytes, then the used bytes of mem,
 * and read joins the two. Once lost_ is set, append and read both refuse.
 */
#include "buffered_bytes.h"

#include <algorithm>
#include <cstring>

#include "platform.h"

namespace kel {

BufferedBytes::~BufferedBytes() {
  if (file >= 0) close_file(file);
}

void BufferedBytes::spill() {
  if (!lost_ && file < 0) file = open_scratch(beside);
  if (!lost_ && (file < 0 || !write_at(file, mem, used, file_len))) {
    lost_ = true;
    if (!error_) error_ = Error(write_failure, message_name());
  }
  // Bytes that cannot be kept are dropped, so that the buffer takes more.
  if (!lost_) file_len += used;
  used = 0;
}

bool BufferedBytes::append(const char* p, size_t n) {
  if (!lost_) buffer_bytes(mem, sizeof mem, used, p, n, [this] { spill(); });
  return !lost_;
}

bool BufferedBytes::put(std::string_view text) {
  return each_dos_piece(text, [this](const char* p, size_t n) { return append(p, n); });
}

size_t BufferedBytes::read(int64_t at, char* out, size_t n) {
  if (lost_) return 0;
  n = static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(n, size() - at)));
  for (size_t done = 0; done < n;) {
    const int64_t from = at + static_cast<int64_t>(done);
    // From file_len on the bytes are in mem: with file_len 100 and used 20, reading 30 at 90 takes
    // 10 from the file, then 20 here.
    if (from >= file_len) {
      memcpy(out + done, mem + (from - file_len), n - done);
      break;
    }
    size_t want = static_cast<size_t>(std::min<int64_t>(n - done, file_len - from));
    int64_t got = read_at(file, out + done, want, from);
    if (got <= 0) {
      if (!error_) error_ = Error(read_failure, message_name());
      return 0;
    }
    done += static_cast<size_t>(got);
  }
  return n;
}

}  // namespace kel
