#include "dos_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "simd.h"

namespace kel {

namespace {

// Whether p[i] is a CR that no LF follows within p[0, n).
inline bool lone_cr_at(const char* p, size_t i, size_t n) {
  return p[i] == '\r' && (i + 1 == n || p[i + 1] != '\n');
}

// Index of the first lone CR in p[0, n), or n.
size_t first_lone_cr(const char* p, size_t n) {
  size_t i = 0;
#if KEL_SSE2
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 17 <= n; i += 16) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    int lone = _mm_movemask_epi8(
        _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(here, cr)));
    if (lone) return i + __builtin_ctz(lone);
  }
#endif
  for (; i < n; ++i)
    if (lone_cr_at(p, i, n)) return i;
  return n;
}

// Reads the next bytes of in's file, or of its copy in a later pass; keeps
// them in the copy while the pass makes one. Returns the number read, 0 at
// the end and at a failure, which sets in.error.
size_t read_block(DosInput& in, char* to) {
  if (in.copy_at >= 0) {
    const size_t got = in.copy->read(in.copy_at, to, in.block);
    in.copy_at += static_cast<int64_t>(got);
    if (got == 0 && in.copy->error()) in.error = in.copy->error();
    return got;
  }
  const int64_t got = read_some(in.fd, to, in.block);
  if (got < 0) {
    in.error = Error(in.read_failure, in.name);
    return 0;
  }
  if (in.copying && got > 0) {
    // Nothing behind a Ctrl-Z that ends the data is ever read, so none of
    // it is kept.
    const void* z = in.ctrl_z_ends ? memchr(to, kCtrlZ, static_cast<size_t>(got)) : nullptr;
    if (!in.copy->append(to, z ? static_cast<const char*>(z) - to : static_cast<size_t>(got))) {
      in.error = in.copy->error();
      return 0;
    }
  }
  return static_cast<size_t>(got);
}

// Where the bytes from at on that are white space, or that are not, end,
// within len; a scan may read kReadPast bytes beyond it.
size_t run_end(const char* data, size_t at, size_t len, bool white) {
#if KEL_SSE2
  for (; at < len; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const unsigned spaces = static_cast<unsigned>(_mm_movemask_epi8(sse2_spaces(v)));
    const unsigned other = white ? ~spaces & 0xFFFF : spaces;
    if (other) return std::min(at + __builtin_ctz(other), len);
  }
  return len;
#else
  while (at < len && is_space(data[at]) == white) ++at;
  return at;
#endif
}

}  // namespace

size_t drop_lone_crs(char* p, size_t n) {
  size_t in = first_lone_cr(p, n);
  if (in == n) return n;
  size_t out = in;
  for (++in; in < n; ++in)
    if (!lone_cr_at(p, in, n)) p[out++] = p[in];
  return out;
}

DosInput::~DosInput() {
  if (fd >= 0) close_file(fd);
}

bool open_input(DosInput& in, const char* path, const char* read_failure) {
  int fd = open_read(path);
  if (fd < 0) return false;
  if (!file_info(fd, in.info) || in.info.directory) {
    close_file(fd);
    return false;
  }
  if (in.fd >= 0) close_file(in.fd);
  in.fd = fd;
  in.name = path;
  in.read_failure = read_failure;
  in.store.assign(1, '\0');
  in.data = in.store.data();
  in.len = in.pos = 0;
  in.ended = false;
  in.error = Error();
  in.copy.reset();
  in.copying = false;
  in.copy_at = -1;
  in.passes = 0;
  return true;
}

void begin_pass(DosInput& in, bool again) {
  if (in.passes++ > 0) {
    if (in.copy) {
      in.copying = false;
      in.copy_at = 0;
    } else if (!seek_start(in.fd)) {
      in.error = Error(in.read_failure, in.name);
    }
    in.len = in.pos = 0;
    in.ended = false;
  } else if (again && !in.info.regular) {
    // A pipe gives its data once.
    in.copy = std::make_unique<BufferedBytes>();
    in.copy->beside = in.copy_beside ? in.copy_beside : in.name;
    in.copy->name = in.name;
    in.copying = true;
  }
}

bool fill(DosInput& in, size_t keep) {
  // The kernel copies a block several times faster to a cache-line aligned
  // address, so the kept bytes go just in front of an aligned block.
  constexpr size_t kLine = 64;
  const size_t front = (keep + kLine - 1) / kLine * kLine;
  const size_t need = front + in.block + kLine + kReadPast;
  const char* kept = in.data + in.len - keep;
  auto block_of = [&](std::vector<char>& store) {
    uintptr_t base = reinterpret_cast<uintptr_t>(store.data());
    return store.data() + ((kLine - base % kLine) % kLine) + front;
  };
  if (in.store.size() < need) {
    std::vector<char> bigger(std::max(need, 2 * in.store.size()));
    if (keep) memcpy(block_of(bigger) - keep, kept, keep);
    in.store.swap(bigger);
  } else if (keep) {
    memmove(block_of(in.store) - keep, kept, keep);
  }
  char* const block = block_of(in.store);
  in.data = block - keep;
  in.len = keep;
  in.pos = 0;
  while (!in.ended && !in.error) {
    // A signal that ends the run fails the read at hand.
    if (caught_signal()) {
      in.error = Error(in.read_failure, in.name);
      break;
    }
    size_t n = read_block(in, block);
    if (in.error) break;
    if (n == 0) {
      in.ended = true;
      break;
    }
    if (const void* z = in.ctrl_z_ends ? memchr(block, kCtrlZ, n) : nullptr) {
      n = static_cast<const char*>(z) - block;
      in.ended = true;
    }
    // A CR at the end of the block goes too: dropping a CR is always right,
    // and whether an LF follows it is not known yet.
    if (!in.keep_crs) n = drop_lone_crs(block, n);
    if (n > 0) {
      in.len = keep + n;
      return true;
    }
  }
  return false;
}

bool read_line(DosInput& in, std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    const char* start = in.data + in.pos;
    size_t avail = in.len - in.pos;
    if (const void* lf = memchr(start, '\n', avail)) {
      size_t n = static_cast<const char*>(lf) - start;
      in.pos += n + 1;
      line.append(start, n);
      // The CR of a CR LF may have come at the end of the block before.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    line.append(start, avail);
    any = any || avail > 0;
    // A line that a failure cuts is no line.
    if (!fill(in, 0)) return any && !in.error;
  }
}

bool read_word(DosInput& in, Word& word) {
  for (;;) {
    in.pos = run_end(in.data, in.pos, in.len, true);
    if (in.pos < in.len) break;
    if (!fill(in, 0)) return false;
  }
  word.len = 0;
  word.too_long = false;
  for (;;) {
    // Found first and then copied at once: a store of a byte at a time would
    // read the positions again after each.
    const size_t begin = in.pos, len = in.len;
    const size_t end = run_end(in.data, begin, len, false);
    const size_t take = std::min(end - begin, kWordMax - word.len);
    memcpy(word.text + word.len, in.data + begin, take);
    word.len += take;
    word.too_long = word.too_long || take < end - begin;
    in.pos = end;
    if (end < len) return true;
    // A word that a failure cuts is no word.
    if (!fill(in, 0)) return !in.error;
  }
}

void start_output(DosOutput& out, int fd, const FileInfo& info, const char* name,
                  const char* write_failure) {
  out.fd = fd;
  out.info = info;
  out.name = name;
  out.write_failure = write_failure;
  out.positional = info.regular;
  out.offset = 0;
  out.used = 0;
  out.error = Error();
}

bool DosOutput::put(std::string_view text) {
  return each_dos_piece(text, [this](const char* p, size_t n) { return put_raw(p, n); });
}

bool DosOutput::put_raw(const char* p, size_t n) {
  if (!error) buffer_bytes(buf, sizeof buf, used, p, n, [this] { flush(); });
  return !error;
}

bool DosOutput::flush() {
  // A signal that ends the run fails the write at hand.
  if (!error && caught_signal()) error = Error(write_failure, name);
  if (!error && used > 0) {
    const bool ok = positional ? write_at(fd, buf, used, offset) : write_all(fd, buf, used);
    if (ok)
      offset += used;
    else
      error = Error(write_failure, name);
  }
  // Once a write has failed, what the buffer holds is dropped.
  used = 0;
  return !error;
}

}  // namespace kel
