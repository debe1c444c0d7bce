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

  // Adds count (1 to kMaxCount) messages of a tag of at most kMaxTag bytes;
  // false when the temporary file fails (error()).
  bool add(std::string_view tag, int64_t count) {
    char record[kMaxRecord];
    size_t n = 0;
    const uint32_t id = number(tag);
    if (id != kFree) {
      // 2 id + 1 + (count > 1): never 0, which begins a record with its tag
      n = put_varint(record, 2 * uint64_t{id} + 1 + (count > 1));
      if (count > 1) n += put_varint(record + n, static_cast<uint64_t>(count));
    } else {
      record[n++] = 0;
      n += put_varint(record + n, static_cast<uint64_t>(count));
      record[n++] = static_cast<char>(tag.size());
      memcpy(record + n, tag.data(), tag.size());
      n += tag.size();
    }
    return records_.append(record, n);
  }

  // Calls each(tag, id, count) for every record, in the order they came,
  // while it returns true; id is the tag's number, or kFree for a tag
  // without one. False when the temporary file fails (error()) or each
  // stops it.
  template <typename Each>
  bool replay(Each each) {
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

  std::string_view tag_of(uint32_t id) const {
    return std::string_view(tags_).substr(ends_[id] - lens_[id], lens_[id]);
  }

  // The tag's number, given it if there is room; kFree if there is none.
  uint32_t number(std::string_view tag) {
    const size_t n = tag.size();
    const Loads loads(tag.data(), std::min<size_t>(n, 16));
    for (uint32_t i = loads.hash(n);; ++i) {
      uint32_t& slot = slots_[i & (2 * kDictionary - 1)];
      if (slot == kFree) {
        if (lens_.size() == kDictionary || tags_.size() + n > kDictionaryBytes) return kFree;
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

void buffer_match(std::string_view tag, int64_t count) {
  if (!match_buffer.add(tag, count)) fail(match_buffer.error());
}

void buffer_log(const std::vector<Pattern>& patterns) {
  // A message can bring a Ctrl-Z into the log, which would hide every toss
  // logged after it; the tosser writes none of its own.
  input.ctrl_z_ends = false;
  match_lines(input, patterns, [](const Match& m, LineNumber& line) {
    need_input();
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
  // The key line of each numbered tag is made once.
  std::vector<std::string> lines;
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
    for (int64_t i = 0; i < count; ++i)
      if (!output.put_raw(line, n)) return false;
    return true;
  });
  if (output.error) fail(output.error);
  if (!replayed) fail(match_buffer.error());
  if (!output.flush()) fail(output.error);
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

// The first place in [p, end) where lead begins, or nullptr: a byte at a
// time with memchr, else 16 or 32 places at a time for its first and last
// byte, with the bytes between compared where both are there.
const char* scalar_lead(const char* p, const char* end, std::string_view lead) {
  const size_t k = lead.size();
  while (static_cast<size_t>(end - p) >= k) {
    p = static_cast<const char*>(memchr(p, lead[0], end - p - (k - 1)));
    if (!p) return nullptr;
    if (memcmp(p + 1, lead.data() + 1, k - 1) == 0) return p;
    ++p;
  }
  return nullptr;
}

#if KEL_SSE2
const char* sse2_lead(const char* p, const char* end, std::string_view lead) {
  const size_t k = lead.size();
  const __m128i first = _mm_set1_epi8(lead[0]), last = _mm_set1_epi8(lead[k - 1]);
  for (; end - p >= static_cast<ptrdiff_t>(k + 15); p += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k - 1));
    for (unsigned mask = _mm_movemask_epi8(
             _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last)));
         mask; mask &= mask - 1) {
      const char* at = p + __builtin_ctz(mask);
      if (memcmp(at + 1, lead.data() + 1, k - 2) == 0) return at;
    }
  }
  return scalar_lead(p, end, lead);
}
#endif

#if KEL_AVX2
KEL_TARGET_AVX2 const char* avx2_lead(const char* p, const char* end, std::string_view lead) {
  const size_t k = lead.size();
  const __m256i first = _mm256_set1_epi8(lead[0]), last = _mm256_set1_epi8(lead[k - 1]);
  for (; end - p >= static_cast<ptrdiff_t>(k + 31); p += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k - 1));
    for (unsigned mask = _mm256_movemask_epi8(
             _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last)));
         mask; mask &= mask - 1) {
      const char* at = p + __builtin_ctz(mask);
      if (memcmp(at + 1, lead.data() + 1, k - 2) == 0) return at;
    }
  }
  return scalar_lead(p, end, lead);
}
#endif

const char* find_lead(Simd path, const char* p, const char* end, std::string_view lead) {
  if (lead.size() < 2) return static_cast<const char*>(memchr(p, lead[0], end - p));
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

void match_lines(DosInput& in, const std::vector<Pattern>& patterns,
                 const std::function<void(const Match&, LineNumber&)>& matched) {
  // A match begins with its pattern's leading bytes, at the start of the
  // line if it is anchored, and at a given start it is unique. So a line
  // that the block holds whole is tried at each place where one pattern's
  // leading bytes stand, and the first place that matches counts; a line
  // without any pattern's leading bytes is passed over. A line that a block
  // end cuts is fed to each pattern's matcher from the first place where
  // its leading bytes may begin, as is a line where the tries take much
  // longer than the line, which a hostile one could make them do. A line
  // counts by the first pattern that matches it, once.
  struct Seeker {
    const Pattern& pattern;
    std::string lead;
    LineMatcher matcher;
    const char* hit = nullptr;  // where its leading bytes next stand in the block
    bool feeding = false;       // the line that goes on from the block before is fed
  };
  std::vector<Seeker> seekers;
  seekers.reserve(patterns.size());
  for (const Pattern& pattern : patterns) {
    std::string lead;
    for (const Piece& piece : pattern.pieces) {
      if (piece.kind != Piece::kByte) break;
      lead += piece.byte;
    }
    seekers.push_back({pattern, lead, LineMatcher(pattern)});
  }
  const Simd path = simd();
  Match m;
  // The LFs before `counted`, and where the line that matched ends.
  struct Lines : LineNumber {
    Simd path;
    uint64_t lfs = 0;
    const char* counted = nullptr;
    const char* lf = nullptr;
    uint64_t get() override {
      lfs += count_lfs(path, counted, lf - counted);
      counted = lf;
      return lfs + 1;
    }
  } lines;
  lines.path = path;
  bool open = false;  // a line goes on from the block before
  while (fill(in, 0)) {
    const char* const data = in.data;
    const char* const end = data + in.len;
    lines.counted = data;
    // The line whose LF is at lf matched.
    auto report = [&](const char* lf) {
      lines.lf = lf;
      matched(m, lines);
    };
    // Where s's leading bytes stand first in [from, end), or nullptr; a
    // pattern without them may begin anywhere, so each line is tried.
    auto seek = [&](const Seeker& s, const char* from) -> const char* {
      if (from >= end) return nullptr;
      return s.lead.empty() ? from : find_lead(path, from, end, s.lead);
    };
    auto at_line_start = [&](const char* at) { return at == data || at[-1] == '\n'; };
    // Whether s matches the line whose leading bytes s found, which ends at
    // stop, with the match in m.
    auto matches = [&](Seeker& s, const char* stop) {
      if (s.lead.empty()) {
        s.matcher.feed(s.hit, stop - s.hit);
        return s.matcher.end_line(m);
      }
      if (s.pattern.anchored && !at_line_start(s.hit)) return false;
      const size_t budget = 8 * static_cast<size_t>(stop - s.hit) + 4096;
      size_t work = 0, scanned = 0;
      for (const char* at = s.hit; at; at = find_lead(path, at + 1, stop, s.lead)) {
        if (s.matcher.match_at(at, stop, end, m, scanned)) return true;
        work += scanned + 1;
        if (s.pattern.anchored) return false;
        if (work > budget) {
          s.matcher.feed(at, stop - at);
          return s.matcher.end_line(m);
        }
      }
      return false;
    };
    // The line that begins at `line` goes on past the block: each matcher
    // is fed from where its leading bytes stand in it, or may begin across
    // the block end, unless its line cannot match.
    auto cut = [&](const char* line) {
      for (Seeker& s : seekers) {
        const size_t room = static_cast<size_t>(end - line);
        const char* from = s.hit;
        if (!from) {
          from = s.pattern.anchored ? line : end - std::min(room, s.lead.size() - 1);
          if (s.pattern.anchored && room >= s.lead.size()) from = nullptr;
        } else if (s.pattern.anchored && !at_line_start(from)) {
          from = nullptr;
        }
        s.feeding = from != nullptr;
        if (from) s.matcher.feed(from, end - from);
      }
      open = true;
    };
    const char* p = data;  // a line begins here
    if (open) {
      const char* lf = static_cast<const char*>(memchr(p, '\n', end - p));
      // A CR that is left stands right before its LF.
      const char* stop = !lf ? end : lf > p && lf[-1] == '\r' ? lf - 1 : lf;
      for (Seeker& s : seekers)
        if (s.feeding) s.matcher.feed(p, stop - p);
      if (lf) {
        bool done = false;
        for (Seeker& s : seekers) {
          if (!s.feeding) continue;
          s.feeding = false;
          if (s.matcher.end_line(m) && !done) {
            report(lf);
            done = true;
          }
        }
        open = false;
      }
      p = lf ? lf + 1 : end;
    }
    for (Seeker& s : seekers) s.hit = seek(s, p);
    while (p < end) {
      Seeker* first = nullptr;
      for (Seeker& s : seekers)
        if (s.hit && (!first || s.hit < first->hit)) first = &s;
      if (!first) {
        // The last line may hold leading bytes across the block end.
        const char* last_lf = find_last(p, end - p, '\n');
        const char* line = last_lf ? last_lf + 1 : p;
        if (line != end) cut(line);
        break;
      }
      const char* lf = static_cast<const char*>(memchr(first->hit, '\n', end - first->hit));
      if (!lf) {
        const char* last_lf = find_last(p, first->hit - p, '\n');
        cut(last_lf ? last_lf + 1 : p);
        break;
      }
      if (first->pattern.anchored && !at_line_start(first->hit)) {
        // Not at a line start: that line cannot match it.
        first->hit = seek(*first, lf + 1);
        continue;
      }
      // A later pattern counts only a line that the earlier ones leave out,
      // so the patterns whose leading bytes stand in it are tried in order.
      const char* const stop = lf > data && lf[-1] == '\r' ? lf - 1 : lf;
      bool done = false;
      for (Seeker& s : seekers) {
        if (!s.hit || s.hit > lf) continue;
        if (!done && matches(s, stop)) {
          report(lf);
          done = true;
        }
        s.hit = seek(s, lf + 1);
      }
      p = lf + 1;
    }
    lines.lfs += count_lfs(path, lines.counted, end - lines.counted);
  }
  lines.counted = lines.lf = nullptr;
  if (!open) return;
  for (Seeker& s : seekers)
    if (s.feeding && s.matcher.end_line(m)) {
      matched(m, lines);
      break;
    }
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
