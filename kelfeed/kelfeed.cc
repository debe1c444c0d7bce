#include "kelfeed.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "console.h"
#include "find.h"
#include "dos_text.h"
#include "buffered_bytes.h"
#include "messages.h"
#include "platform.h"
#include "run.h"
#include "simd.h"

namespace kel::feed {

namespace {

// Standard output is data, so every message goes to standard error, and each
// ends with a line end: it may stand among a script's other messages.
constexpr char kUsage[] =
    KEL_USAGE_START "KELFEED <pattern> [<pattern>...] <log_file >toss_lines\n"
    "\xFE         KELFEED -a <Config_File >keyed_Config_File\n"
    "\xFE <pattern> is text with {tag} and an optional {count}, such as\n"
    "\xFE \"Area {tag} -- {count} messages\"; a blank matches blanks and tabs.\n"
    "\xFE A line counts once, by the first <pattern> that matches it.\n";
// The one pattern, or the one of several with its number, from 1.
constexpr char kBadPattern[] = "\xFE The pattern %s.\n";
constexpr char kBadPatternOf[] = "\xFE Pattern %s.\n";
constexpr char kReadInput[] = "\xFE Unable to read standard input, Aborting.\n";
constexpr char kWriteOutput[] = "\xFE Unable to write standard output, Aborting.\n";
constexpr char kWriteTemp[] = "\xFE Unable to write a temporary file, Aborting.\n";
constexpr char kReadTemp[] = "\xFE Unable to read a temporary file, Aborting.\n";
// A tag that has no key can name no listed area, and tags come from other
// systems' packets: such a line is left out with a word, so that one
// hostile message cannot stop every report after it. So is a count that no
// toss can have: a tosser that logs a message's own words can be made to
// write any number into a line that matches.
constexpr char kLogCount[] =
    "\xFE Count over 1000000 in line %s of the log, left out.\n";
constexpr char kLogLong[] =
    "\xFE Tag longer than 255 bytes in line %s of the log, left out.\n";
constexpr char kLogByte[] =
    "\xFE Tag with a control byte or '|' in line %s of the log, left out.\n";
constexpr char kListLong[] =
    "\xFE Tag longer than 255 bytes in line %s of the area list, Aborting.\n";
constexpr char kListByte[] =
    "\xFE Tag with a blank, tab, control byte or '|' in line %s of the area "
    "list, Aborting.\n";

constexpr int kUsageStatus = 2;

[[noreturn]] void fail_at(const char* format, uint64_t line) {
  fail(format, std::to_string(line).c_str());
}

void warn_at(const char* format, uint64_t line) {
  print_message(stderr, format, std::to_string(line).c_str());
}

// The matched lines of a run, kept until all of the input has been read and
// checked, so that a run that fails, on a faulty area-list line or a read
// error, writes nothing: in memory up to a block, as after any normal toss,
// and beyond that in an unnamed temporary file. A log names the same few
// tags again and again, so the first kDictionary tags, while their bytes
// fit kDictionaryBytes, get a number, and a record is that number and the
// count, a byte or two for most; a record of any other tag holds the tag.
class MatchBuffer {
 public:
  MatchBuffer() {
    // The scratch file goes to the system's temporary folder: kelfeed's
    // input and output are pipes and have no folder.
    std::error_code ignored;
    beside_ = (std::filesystem::temp_directory_path(ignored) / "kelfeed").string();
    records_.beside = beside_.c_str();
    records_.write_failure = kWriteTemp;
    records_.read_failure = kReadTemp;
    slots_.assign(2 * kDictionary, kFree);
  }

  // Adds count (1 to kMaxCount) messages of a tag of at most kMaxTag bytes.
  // A failure of the temporary file shows in error().
  void add(std::string_view tag, int64_t count) {
    const uint32_t id = number(tag, true);
    if (id != kFree) {
      add_numbered(id, count);
      return;
    }
    char record[kMaxRecord];
    size_t n = 0;
    record[n++] = 0;
    n += put_varint(record + n, static_cast<uint64_t>(count));
    record[n++] = static_cast<char>(tag.size());
    memcpy(record + n, tag.data(), tag.size());
    n += tag.size();
    buffer(record, n);
  }

  // Adds count messages of a tag that has a number already, as add does;
  // returns false, adding nothing, for any other.
  bool add_known(std::string_view tag, int64_t count) {
    const uint32_t id = number(tag, false);
    if (id == kFree) return false;
    add_numbered(id, count);
    return true;
  }

  // Calls each(tag, id, count) for every record, in the order they came,
  // while it returns true; id is the tag's number, or kFree for a tag
  // without one. False when the temporary file fails (error()) or each
  // stops it.
  template <typename Each>
  bool replay(Each each) {
    if (!records_.append(pending_, pending_used_)) return false;
    pending_used_ = 0;
    // A record that a block cuts goes on at the front of the next one.
    size_t kept = 0;
    for (int64_t at = 0; at < records_.size();) {
      const size_t got = records_.read(at, block_ + kept, sizeof block_ - kept);
      if (got == 0) return false;
      at += static_cast<int64_t>(got);
      const size_t n = kept + got;
      // Short of a whole record's room, the block may cut one, unless it
      // holds the last of them.
      const size_t safe = at < records_.size() ? n - std::min(n, kMaxRecord) : n;
      size_t done = 0;
      while (done < safe) {
        const char* r = block_ + done;
        size_t used = 0;
        const uint64_t head = get_varint(r, used);
        uint64_t count = 1;
        if (head != 0) {
          const uint32_t id = static_cast<uint32_t>((head - 1) / 2);
          if ((head - 1) % 2) count = get_varint(r, used);
          if (!each(tag_of(id), id, static_cast<int64_t>(count))) return false;
        } else {
          count = get_varint(r, used);
          const size_t len = static_cast<unsigned char>(r[used++]);
          if (!each(std::string_view(r + used, len), kFree, static_cast<int64_t>(count)))
            return false;
          used += len;
        }
        done += used;
      }
      kept = n - done;
      memmove(block_, block_ + done, kept);
    }
    return true;
  }

  // The first failure of the temporary file; none while all is well.
  const Error& error() const { return records_.error(); }

  static constexpr uint32_t kFree = 0xFFFFFFFF;

 private:
  static constexpr uint32_t kDictionary = 4096;
  static constexpr size_t kDictionaryBytes = 64 * 1024;  // of the numbered tags' bytes
  static constexpr size_t kMaxRecord = 1 + 10 + 1 + kMaxTag;

  static size_t put_varint(char* out, uint64_t v) {
    size_t n = 0;
    for (; v >= 0x80; v >>= 7) out[n++] = static_cast<char>(v | 0x80);
    out[n++] = static_cast<char>(v);
    return n;
  }
  static uint64_t get_varint(const char* p, size_t& used) {
    uint64_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
      const unsigned char b = static_cast<unsigned char>(p[used++]);
      v |= uint64_t{b & 0x7Fu} << shift;
      if (b < 0x80) return v;
    }
  }

  void add_numbered(uint32_t id, int64_t count) {
    if (sizeof pending_ - pending_used_ < 20) buffer(nullptr, 0);
    // 2 id + 1 + (count > 1): never 0, which begins a record with its tag.
    // It always takes two bytes, though it may fit one, so that its reader
    // does not guess at its length: 200 tags take one or two at random.
    static_assert(2 * kDictionary + 2 < 1 << 14);
    const uint32_t head = 2 * id + 1 + (count > 1);
    char* const record = pending_ + pending_used_;
    record[0] = static_cast<char>(head | 0x80);
    record[1] = static_cast<char>(head >> 7);
    size_t n = 2;
    if (count > 1) n += put_varint(record + n, static_cast<uint64_t>(count));
    pending_used_ += n;
  }

  // Buffers n bytes at p behind the records pending: most records are a
  // byte or two, which go to the buffered bytes a few hundred at a time.
  void buffer(const char* p, size_t n) {
    records_.append(pending_, pending_used_);
    pending_used_ = 0;
    records_.append(p, n);
  }

  std::string_view tag_of(uint32_t id) const {
    return std::string_view(tags_).substr(ends_[id] - lens_[id], lens_[id]);
  }

  // The tag's number, given it if there is room and it may be; kFree if it
  // has none.
  uint32_t number(std::string_view tag, bool give) {
    const size_t n = tag.size();
    const Loads loads(tag.data(), std::min<size_t>(n, 16));
    for (uint32_t i = loads.hash(n);; ++i) {
      uint32_t& slot = slots_[i & (2 * kDictionary - 1)];
      if (slot == kFree) {
        if (!give || lens_.size() == kDictionary || tags_.size() + n > kDictionaryBytes)
          return kFree;
        slot = static_cast<uint32_t>(lens_.size());
        tags_.append(tag);
        ends_.push_back(static_cast<uint32_t>(tags_.size()));
        lens_.push_back(static_cast<unsigned char>(n));
        loads_.push_back(loads);
        return slot;
      }
      // The first 16 bytes and the length tell a tag of up to 16 bytes.
      if (lens_[slot] == n && loads_[slot] == loads &&
          (n <= 16 || tag_of(slot) == tag))
        return slot;
    }
  }

  std::string beside_;
  BufferedBytes records_;
  char pending_[512];
  size_t pending_used_ = 0;
  char block_[kBlockSize];
  std::vector<uint32_t> slots_;  // the numbered tags, by their hash
  std::string tags_;             // their bytes, one after the other
  std::vector<uint32_t> ends_;   // where each ends in tags_
  std::vector<unsigned char> lens_;
  std::vector<Loads> loads_;
};

DosInput input;
DosOutput output;
MatchBuffer match_buffer;

void open_standard_streams() {
  binary_stdin();
  input.fd = 0;
  input.name = "";
  input.read_failure = kReadInput;
  input.store.assign(1, '\0');
  input.data = input.store.data();
  FileInfo info;  // written where it stands, as a pipe is
  start_output(output, 1, info, "", kWriteOutput);
}

// Ends the run when the input could not be read, before a line that the
// failure cut is taken for one.
void need_input() {
  if (input.error) fail(input.error);
}

// Ends the run when the temporary file has failed.
void need_buffer() {
  if (match_buffer.error()) fail(match_buffer.error());
}

void buffer_match(std::string_view tag, int64_t count) {
  match_buffer.add(tag, count);
  need_buffer();
}

void buffer_log(const std::vector<Pattern>& patterns) {
  // A message can bring a Ctrl-Z into the log, which would hide every toss
  // logged after it; the tosser writes none of its own.
  input.ctrl_z_ends = false;
  match_lines(input, patterns, [](const MatchView& m, LineNumber& line) {
    need_input();
    // A tag with a number was checked when it got it: a log names the same
    // few again and again.
    if (!m.count_too_big && !m.tag_too_long && m.count > 0 &&
        match_buffer.add_known(m.tag, m.count)) {
      need_buffer();
      return;
    }
    if (m.count_too_big)
      warn_at(kLogCount, line.get());
    else if (m.tag_too_long)
      warn_at(kLogLong, line.get());
    else if (check_tag(m.tag) != TagCheck::kGood)
      warn_at(kLogByte, line.get());
    else if (m.count > 0)
      buffer_match(m.tag, m.count);
  });
  need_input();
}

void buffer_area_list() {
  std::string tag;
  bool too_long = false;
  uint64_t line = 0;
  each_line(
      input,
      [&](const char* p, size_t n) {
        const size_t room = kMaxTag + 1 - tag.size();
        if (n > room) {
          n = room;
          too_long = true;
        }
        tag.append(p, n);
      },
      [&] {
        ++line;
        if (tag.size() > kMaxTag || too_long) fail_at(kListLong, line);
        switch (check_tag(tag)) {
          case TagCheck::kEmpty: return;  // an empty line names no area
          case TagCheck::kGood: break;
          default: fail_at(kListByte, line);
        }
        buffer_match(tag, 1);
        tag.clear();
      });
  need_input();
}

void write_keys() {
  // The key line of each numbered tag is made once; the lines go out a
  // block at a time, most of them a dozen bytes or so.
  std::vector<std::string> lines;
  std::vector<char> block(kBlockSize);
  size_t used = 0;
  const bool replayed = match_buffer.replay([&](std::string_view tag, uint32_t id, int64_t count) {
    char made[kMaxKey + 2];
    const char* line = made;
    size_t n;
    if (id != MatchBuffer::kFree && id < lines.size() && !lines[id].empty()) {
      line = lines[id].data();
      n = lines[id].size();
    } else {
      n = put_key(tag, made);
      made[n++] = '\r';
      made[n++] = '\n';
      if (id != MatchBuffer::kFree) {
        if (id >= lines.size()) lines.resize(id + 1);
        lines[id].assign(made, n);
      }
    }
    for (int64_t i = 0; i < count; ++i) {
      if (block.size() - used < n) {
        if (!output.put_raw(block.data(), used)) return false;
        used = 0;
      }
      memcpy(block.data() + used, line, n);
      used += n;
    }
    return true;
  });
  if (output.error) fail(output.error);
  if (!replayed) fail(match_buffer.error());
  if (!output.put_raw(block.data(), used) || !output.flush()) fail(output.error);
}

int usage_error(const char* format = nullptr, const std::string& reason = "") {
  if (format) print_message(stderr, format, reason.c_str());
  print_message(stderr, kUsage, "");
  return kUsageStatus;
}

}  // namespace

namespace {

// The LFs in p[0, n).
size_t scalar_lfs(const char* p, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) count += p[i] == '\n';
  return count;
}

#if KEL_SSE2
size_t sse2_lfs(const char* p, size_t n) {
  const __m128i lf = _mm_set1_epi8('\n');
  size_t count = 0, i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    count += __builtin_popcount(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
  }
  return count + scalar_lfs(p + i, n - i);
}
#endif

#if KEL_AVX2
KEL_TARGET_AVX2 size_t avx2_lfs(const char* p, size_t n) {
  const __m256i lf = _mm256_set1_epi8('\n');
  size_t count = 0, i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    count += __builtin_popcount(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
  }
  return count + scalar_lfs(p + i, n - i);
}
#endif

// Drops each CR of p[from, n) that no LF follows within p[0, n), as
// drop_lone_crs does, and adds the LFs to lfs; returns the new length. A
// byte at a time: it goes on where a lone CR stops a vector path.
size_t scalar_drop_crs(char* p, size_t from, size_t n, uint64_t& lfs) {
  size_t out = from;
  for (size_t i = from; i < n; ++i) {
    lfs += p[i] == '\n';
    if (p[i] != '\r' || (i + 1 < n && p[i + 1] == '\n')) p[out++] = p[i];
  }
  return out;
}

#if KEL_SSE2
// Whether the 64 bytes whose LFs and CRs the masks hold, and after which
// `next` stands, hold no lone CR; if so their LFs go to lfs.
inline bool no_lone_cr(uint64_t lf, uint64_t cr, char next, uint64_t& lfs) {
  const uint64_t before_lf = lf >> 1 | uint64_t{next == '\n'} << 63;
  if (cr & ~before_lf) return false;
  lfs += static_cast<uint64_t>(__builtin_popcountll(lf));
  return true;
}

// The places of c in the 64 bytes of v, one bit each.
uint64_t sse2_bits(const __m128i (&v)[4], __m128i c) {
  uint64_t bits = 0;
  for (int i = 0; i < 4; ++i)
    bits |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[i], c)))} << 16 * i;
  return bits;
}

size_t sse2_drop_crs(char* p, size_t n, uint64_t& lfs) {
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  size_t i = 0;
  for (; i + 64 < n; i += 64) {
    __m128i v[4];
    for (int k = 0; k < 4; ++k)
      v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16 * k));
    if (!no_lone_cr(sse2_bits(v, lf), sse2_bits(v, cr), p[i + 64], lfs)) break;
  }
  return scalar_drop_crs(p, i, n, lfs);
}
#endif

#if KEL_AVX2
KEL_TARGET_AVX2 uint64_t avx2_bits(__m256i lo, __m256i hi, __m256i c) {
  return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, c)))} |
         uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, c)))} << 32;
}

KEL_TARGET_AVX2 size_t avx2_drop_crs(char* p, size_t n, uint64_t& lfs) {
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
  size_t i = 0;
  for (; i + 64 < n; i += 64) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    if (!no_lone_cr(avx2_bits(lo, hi, lf), avx2_bits(lo, hi, cr), p[i + 64], lfs)) break;
  }
  return scalar_drop_crs(p, i, n, lfs);
}
#endif

// A pattern's leading bytes, and the two of them that are looked for first:
// those that a log holds least often, as text and logs tend to hold their
// bytes. The pair finds far fewer places where the rest does not follow
// than the first and last byte do: in "tossed to " those stand 9 apart
// many times in a log.
struct Lead {
  std::string bytes;
  size_t rare = 0, rarer = 0;  // rare < rarer, unless there is one byte

  explicit Lead(std::string text) : bytes(std::move(text)) {
    for (size_t i = 1; i < bytes.size(); ++i)
      if (commonness(bytes[i]) < commonness(bytes[rarer])) rarer = i;
    rare = rarer == 0 ? 1 : 0;
    for (size_t i = 0; i < bytes.size(); ++i)
      if (i != rarer && commonness(bytes[i]) < commonness(bytes[rare])) rare = i;
    if (bytes.size() < 2) rare = 0;
    if (rare > rarer) std::swap(rare, rarer);
  }

  // How often a byte stands in a log, by rank: blanks most, then lowercase
  // letters as English uses them, digits, capitals; any other byte least.
  static size_t commonness(char c) {
    static constexpr std::string_view kCommon =
        " etaoinshrdlcumwfgypbvkjxqz0123456789ETAOINSHRDLCUMWFGYPBVKJXQZ";
    const size_t at = kCommon.find(c);
    return at == std::string_view::npos ? 0 : kCommon.size() - at;
  }
};

// Whether the k bytes at a and b are the same: 8 or 4 at a time, where
// memcmp would be a call for a few bytes.
bool same_bytes(const char* a, const char* b, size_t k) {
  if (k < 8) {
    if (k < 4) {
      for (size_t i = 0; i < k; ++i)
        if (a[i] != b[i]) return false;
      return true;
    }
    uint32_t x, y, u, v;
    memcpy(&x, a, 4);
    memcpy(&y, b, 4);
    memcpy(&u, a + k - 4, 4);
    memcpy(&v, b + k - 4, 4);
    return ((x ^ y) | (u ^ v)) == 0;
  }
  uint64_t x, y;
  for (size_t i = 0; i + 8 < k; i += 8) {
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  memcpy(&x, a + k - 8, 8);
  memcpy(&y, b + k - 8, 8);
  return x == y;
}

// The first place in [p, end) where lead begins, or nullptr: a byte at a
// time with memchr, else 16 or 32 places at a time for its two rare bytes,
// with the whole compared where both are there.
const char* scalar_lead(const char* p, const char* end, const Lead& lead) {
  const size_t k = lead.bytes.size(), r = lead.rarer;
  while (static_cast<size_t>(end - p) >= k) {
    const char* at = static_cast<const char*>(memchr(p + r, lead.bytes[r], end - p - (k - 1)));
    if (!at) return nullptr;
    at -= r;
    if (same_bytes(at, lead.bytes.data(), k)) return at;
    p = at + 1;
  }
  return nullptr;
}

#if KEL_SSE2
const char* sse2_lead(const char* p, const char* end, const Lead& lead) {
  const size_t k = lead.bytes.size();
  const __m128i one = _mm_set1_epi8(lead.bytes[lead.rare]);
  const __m128i two = _mm_set1_epi8(lead.bytes[lead.rarer]);
  for (; end - p >= static_cast<ptrdiff_t>(k + 15); p += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + lead.rare));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + lead.rarer));
    for (unsigned mask = _mm_movemask_epi8(
             _mm_and_si128(_mm_cmpeq_epi8(a, one), _mm_cmpeq_epi8(b, two)));
         mask; mask &= mask - 1) {
      const char* at = p + __builtin_ctz(mask);
      if (same_bytes(at, lead.bytes.data(), k)) return at;
    }
  }
  return scalar_lead(p, end, lead);
}
#endif

#if KEL_AVX2
KEL_TARGET_AVX2 const char* avx2_lead(const char* p, const char* end, const Lead& lead) {
  const size_t k = lead.bytes.size();
  const __m256i one = _mm256_set1_epi8(lead.bytes[lead.rare]);
  const __m256i two = _mm256_set1_epi8(lead.bytes[lead.rarer]);
  for (; end - p >= static_cast<ptrdiff_t>(k + 31); p += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + lead.rare));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + lead.rarer));
    for (unsigned mask = _mm256_movemask_epi8(
             _mm256_and_si256(_mm256_cmpeq_epi8(a, one), _mm256_cmpeq_epi8(b, two)));
         mask; mask &= mask - 1) {
      const char* at = p + __builtin_ctz(mask);
      if (same_bytes(at, lead.bytes.data(), k)) return at;
    }
  }
  return scalar_lead(p, end, lead);
}
#endif

const char* find_lead(Simd path, const char* p, const char* end, const Lead& lead) {
  if (lead.bytes.size() < 2) return static_cast<const char*>(memchr(p, lead.bytes[0], end - p));
  switch (path) {
#if KEL_AVX2
    case Simd::kAvx2: return avx2_lead(p, end, lead);
#endif
#if KEL_SSE2
    case Simd::kSse2: return sse2_lead(p, end, lead);
#endif
    default: return scalar_lead(p, end, lead);
  }
}

// The first LF in [p, end), p before end, or nullptr. A line mostly ends
// within a few dozen bytes of its leading bytes, nearer than a call of
// memchr pays for; the 32 bytes from p, taken at once so that no branch
// guesses in which half the LF stands, may reach into the room past the
// data (kReadPast).
const char* find_lf(const char* p, const char* end) {
#if KEL_SSE2
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, lf))) |
                        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, lf))) << 16;
  if (mask) {
    const char* at = p + __builtin_ctz(mask);
    return at < end ? at : nullptr;
  }
  if (end - p <= 32) return nullptr;
  p += 32;
#endif
  return static_cast<const char*>(memchr(p, '\n', end - p));
}

// Drops the lone CRs of a block, as fill does where the input does not keep
// them, in the pass that counts its LFs; returns the new length.
size_t drop_crs(Simd path, char* p, size_t n, uint64_t& lfs) {
  switch (path) {
#if KEL_AVX2
    case Simd::kAvx2: return avx2_drop_crs(p, n, lfs);
#endif
#if KEL_SSE2
    case Simd::kSse2: return sse2_drop_crs(p, n, lfs);
#endif
    default: return scalar_drop_crs(p, 0, n, lfs);
  }
}

size_t count_lfs(Simd path, const char* p, size_t n) {
  switch (path) {
#if KEL_AVX2
    case Simd::kAvx2: return avx2_lfs(p, n);
#endif
#if KEL_SSE2
    case Simd::kSse2: return sse2_lfs(p, n);
#endif
    default: return scalar_lfs(p, n);
  }
}

}  // namespace

namespace {

// The number of a matched line: the LFs of the blocks before its own come
// from the pass that drops their lone CRs, and those before it in its own
// are counted only when a number is asked for, from where the last count
// stopped.
struct Lines : LineNumber {
  Simd path = simd();
  uint64_t lfs = 0;
  const char* counted = nullptr;
  const char* lf = nullptr;  // where the line that matched ends
  uint64_t get() override {
    lfs += count_lfs(path, counted, lf - counted);
    counted = lf;
    return lfs + 1;
  }
};

// The lines of a log that the patterns match, block by block. A match
// begins with its pattern's leading bytes, at the start of the line if it is
// anchored, and at a given start it is unique. So a line that the block
// holds whole is tried at each place where one pattern's leading bytes
// stand, and the first place that matches counts; a line without any
// pattern's leading bytes is passed over. A line that a block end cuts is
// fed to each pattern's matcher from the first place where its leading
// bytes may begin, as is a line where the tries take much longer than the
// line, which a hostile one could make them do. A line counts by the first
// pattern that matches it, once.
class Matching {
 public:
  using Matched = std::function<void(const MatchView&, LineNumber&)>;

  Matching(const std::vector<Pattern>& patterns, const Matched& matched) : matched(matched) {
    seekers.reserve(patterns.size());
    for (const Pattern& pattern : patterns) {
      std::string lead;
      for (const Piece& piece : pattern.pieces) {
        if (piece.kind != Piece::kByte) break;
        lead += piece.byte;
      }
      seekers.push_back({pattern, Lead(lead), LineMatcher(pattern)});
    }
  }

  // The lines of the block data[0, n), whose lone CRs it drops first.
  void block(char* block_data, size_t n) {
    uint64_t lfs = 0;
    data = block_data;
    end = data + drop_crs(path, block_data, n, lfs);
    const uint64_t before = lines.lfs;
    lines.counted = data;
    const char* p = open ? go_on(data) : data;
    for (Seeker& s : seekers) s.hit = seek(s, p);
    while (p < end) p = next_line(p);
    lines.lfs = before + lfs;
  }

  // The end of the data ends the line that goes on.
  void finish() {
    lines.counted = lines.lf = nullptr;
    if (!open) return;
    for (Seeker& s : seekers)
      if (s.feeding && s.matcher.end_line(m)) {
        matched(m.view(), lines);
        break;
      }
  }

 private:
  struct Seeker {
    const Pattern& pattern;
    Lead lead;
    LineMatcher matcher;
    const char* hit = nullptr;  // where its leading bytes next stand in the block
    bool feeding = false;       // the line that goes on from the block before is fed
  };

  // The line that goes on from the block before, from p, to its LF or
  // through the block; returns where the next line begins.
  const char* go_on(const char* p) {
    const char* lf = static_cast<const char*>(memchr(p, '\n', end - p));
    const char* stop = !lf ? end : line_end(lf);
    for (Seeker& s : seekers)
      if (s.feeding) s.matcher.feed(p, stop - p);
    if (!lf) return end;
    bool done = false;
    for (Seeker& s : seekers) {
      if (!s.feeding) continue;
      s.feeding = false;
      if (s.matcher.end_line(m) && !done) {
        report(lf, m.view());
        done = true;
      }
    }
    open = false;
    return lf + 1;
  }

  // The next line from p that holds a pattern's leading bytes, tried;
  // returns where the line after it begins, or end.
  const char* next_line(const char* p) {
    Seeker* first = nullptr;
    for (Seeker& s : seekers)
      if (s.hit && (!first || s.hit < first->hit)) first = &s;
    if (!first) {
      // The last line may hold leading bytes across the block end.
      const char* last_lf = find_last(p, end - p, '\n');
      const char* line = last_lf ? last_lf + 1 : p;
      if (line != end) cut(line);
      return end;
    }
    const char* lf = find_lf(first->hit, end);
    if (!lf) {
      const char* last_lf = find_last(p, first->hit - p, '\n');
      cut(last_lf ? last_lf + 1 : p);
      return end;
    }
    if (first->pattern.anchored && !at_line_start(first->hit)) {
      // Not at a line start: that line cannot match it.
      first->hit = seek(*first, lf + 1);
      return p;
    }
    try_line(lf);
    return lf + 1;
  }

  // Tries the patterns whose leading bytes stand in the line that ends at
  // lf, in order: a later pattern counts only a line that the earlier ones
  // leave out.
  void try_line(const char* lf) {
    const char* const stop = line_end(lf);
    bool done = false;
    for (Seeker& s : seekers) {
      if (!s.hit || s.hit > lf) continue;
      if (!done && matches(s, stop)) {
        report(lf, found);
        done = true;
      }
      s.hit = seek(s, lf + 1);
    }
  }

  // Whether s matches the line whose leading bytes s found, which ends at
  // stop, with the match in found.
  bool matches(Seeker& s, const char* stop) {
    if (s.lead.bytes.empty()) {
      s.matcher.feed(s.hit, stop - s.hit);
      return fed_match(s);
    }
    if (s.pattern.anchored && !at_line_start(s.hit)) return false;
    const size_t budget = 8 * static_cast<size_t>(stop - s.hit) + 4096;
    size_t work = 0, scanned = 0;
    for (const char* at = s.hit; at; at = find_lead(path, at + 1, stop, s.lead)) {
      if (s.matcher.match_at(at, stop, end, found, scanned)) return true;
      work += scanned + 1;
      if (s.pattern.anchored) return false;
      if (work > budget) {
        s.matcher.feed(at, stop - at);
        return fed_match(s);
      }
    }
    return false;
  }

  // Whether the line fed to s matched, with the match in found.
  bool fed_match(Seeker& s) {
    if (!s.matcher.end_line(m)) return false;
    found = m.view();
    return true;
  }

  // The line that begins at `line` goes on past the block: each matcher is
  // fed from where its leading bytes stand in it, or may begin across the
  // block end, unless its line cannot match.
  void cut(const char* line) {
    for (Seeker& s : seekers) {
      const size_t room = static_cast<size_t>(end - line);
      const char* from = s.hit;
      if (!from) {
        from = s.pattern.anchored ? line : end - std::min(room, s.lead.bytes.size() - 1);
        if (s.pattern.anchored && room >= s.lead.bytes.size()) from = nullptr;
      } else if (s.pattern.anchored && !at_line_start(from)) {
        from = nullptr;
      }
      s.feeding = from != nullptr;
      if (from) s.matcher.feed(from, end - from);
    }
    open = true;
  }

  // Where s's leading bytes stand first in [from, end), or nullptr; a
  // pattern without them may begin anywhere, so each line is tried.
  const char* seek(const Seeker& s, const char* from) const {
    if (from >= end) return nullptr;
    return s.lead.bytes.empty() ? from : find_lead(path, from, end, s.lead);
  }

  bool at_line_start(const char* at) const { return at == data || at[-1] == '\n'; }
  // A CR that is left stands right before its LF.
  const char* line_end(const char* lf) const { return lf > data && lf[-1] == '\r' ? lf - 1 : lf; }

  // The line whose LF is at lf matched.
  void report(const char* lf, const MatchView& match) {
    lines.lf = lf;
    matched(match, lines);
  }

  const Matched& matched;
  const Simd path = simd();
  std::vector<Seeker> seekers;
  Match m;          // of a line fed to a matcher
  MatchView found;  // of the line that matched
  Lines lines;
  const char* data = nullptr;
  const char* end = nullptr;
  bool open = false;  // a line goes on from the block before
};

}  // namespace

void match_lines(DosInput& in, const std::vector<Pattern>& patterns,
                 const std::function<void(const MatchView&, LineNumber&)>& matched) {
  Matching matching(patterns, matched);
  const bool keep_crs = in.keep_crs;
  in.keep_crs = true;  // dropped in the pass that counts the LFs
  while (fill(in, 0)) matching.block(in.data, in.len);
  in.keep_crs = keep_crs;
  matching.finish();
}

int kelfeed_main(int argc, char** argv) {
  Cleanups cleanups;
  begin_run(cleanups);
  messages_to(stderr);
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    if (!put_console(kUsage) || !flush_console()) fail_console();
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    if (!put_console("kelfeed (keltos) " KEL_VERSION "\n") || !flush_console()) fail_console();
    return 0;
  }
  if (argc < 2) return usage_error();
  const bool area_list = strcmp(argv[1], "-a") == 0;
  if (area_list && argc != 2) return usage_error();
  std::vector<Pattern> patterns;
  for (int i = 1; i < argc && !area_list; ++i) {
    patterns.emplace_back();
    const std::string reason = parse_pattern(argv[i], patterns.back());
    if (reason.empty()) continue;
    if (argc == 2) return usage_error(kBadPattern, reason);
    return usage_error(kBadPatternOf, std::to_string(i) + " " + reason);
  }
  open_standard_streams();
  if (area_list)
    buffer_area_list();
  else
    buffer_log(patterns);
  write_keys();
  return 0;
}

}  // namespace kel::feed
