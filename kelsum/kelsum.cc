#include "kelsum.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "console.h"
#include "layout.h"
#include "messages.h"
#include "platform.h"
#include "rewrite_commit.h"
#include "run.h"
#include "simd.h"

namespace kel {

namespace {

constexpr char kBanner[] =
    "\nKELSUM v1.02 - daily echo mail summary bulletins, keltos " KEL_VERSION "\n"
    "Compiled on Mar-21-92.\n\n";
constexpr char kUsage1[] =
    KEL_USAGE_START "KELSUM <ASCII_OUTPUT_FILE_FROM_KEL-TOS> "
    "<KELSUM_ANSI_OUTPUT_FILE> ...";
constexpr char kUsage2[] =
    "          <KELSUM_ASCII_OUTPUT_FILE> <KELSUM_CONFIG_FILE>\n";

using namespace msg;
// Unlike every other message, this one has always ended with a line end.
constexpr char kOpenConfigLine[] =
    "\xFE Unable to open configuration file '%s', Aborting.\n";

constexpr TitleTexts kTitle = {"KELSUM", 11, "Daily echo mail summary",
                               "Messages received yesterday",
                               "per echo area on this BBS"};
constexpr char kWhat[] = "message(s) received yesterday";

const AreaColours kAreaColours = {sgr::kWhite, sgr::kBrightYellow,
                                  sgr::kWhite};

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b < 0 ? std::numeric_limits<int64_t>::min()
               : std::numeric_limits<int64_t>::max();
}

// Bit i of masks[k] tells whether p[64 k + i] is white space, for the n
// bytes from p. Returns whether p holds a lone CR: one that no LF follows
// within p, which the words do not see.
bool scalar_masks(const char* p, size_t n, uint64_t* masks) {
  bool lone = false;
  for (size_t k = 0; k * 64 < n; ++k) {
    const size_t m = std::min<size_t>(64, n - k * 64);
    uint64_t mask = 0;
    for (size_t i = 0; i < m; ++i) {
      const size_t at = k * 64 + i;
      mask |= uint64_t{is_space(p[at])} << i;
      lone = lone || (p[at] == '\r' && (at + 1 == n || p[at + 1] != '\n'));
    }
    masks[k] = mask;
  }
  return lone;
}

#if KEL_SSE2
// A lone CR is found by comparing each 16 bytes with the 16 one byte on:
// a CR in the one, no LF in the other. So a whole 64 is taken only where
// a byte follows it, and the rest goes the scalar way.
bool sse2_masks(const char* p, size_t n, uint64_t* masks) {
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  __m128i lone = _mm_setzero_si128();
  size_t k = 0;
  for (; (k + 1) * 64 < n; ++k) {
    uint64_t mask = 0;
    for (size_t i = 0; i < 64; i += 16) {
      const char* at = p + k * 64 + i;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
      mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(sse2_spaces(v)))} << i;
      lone = _mm_or_si128(lone, _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(v, cr)));
    }
    masks[k] = mask;
  }
  const bool rest_lone = scalar_masks(p + k * 64, n - k * 64, masks + k);
  return rest_lone || _mm_movemask_epi8(lone) != 0;
}
#endif

bool space_masks(Simd path, const char* p, size_t n, uint64_t* masks) {
  switch (path) {
#if KEL_SSE2
    case Simd::kAvx2:  // AVX2 gains less than a tenth here
    case Simd::kSse2: return sse2_masks(p, n, masks);
#endif
    default: return scalar_masks(p, n, masks);
  }
}

// The bytes of a word of up to 16, zero-padded to 16, from 16 bytes at w
// that may be read: with its length they tell the word.
Loads padded(const char* w, size_t n) {
  static const struct Masks {
    uint64_t lo[17], hi[17];
    Masks() {
      for (size_t n = 0; n <= 16; ++n) {
        lo[n] = n >= 8 ? ~uint64_t{0} : (uint64_t{1} << 8 * n) - 1;
        hi[n] = n >= 16 ? ~uint64_t{0} : n <= 8 ? 0 : (uint64_t{1} << 8 * (n - 8)) - 1;
      }
    }
  } masks;
  Loads loads(w, 0);
  memcpy(&loads.lo, w, 8);
  memcpy(&loads.hi, w + 8, 8);
  loads.lo &= masks.lo[n];
  loads.hi &= masks.hi[n];
  return loads;
}

// A hash of a word of more than 16 bytes; a shorter one, as names mostly
// are, is hashed from its loads.
uint32_t long_hash(const char* w, size_t n) {
  uint64_t h = n * 0x9E3779B97F4A7C15u;
  size_t i = 0;
  for (; n - i > 16; i += 8) {
    uint64_t chunk;
    memcpy(&chunk, w + i, 8);
    h = (h ^ chunk) * 0xFF51AFD7ED558CCDu;
    h ^= h >> 29;
  }
  const Loads tail(w + i, n - i);
  h = (h ^ tail.lo) * 0xFF51AFD7ED558CCDu;
  h = (h ^ (h >> 29) ^ tail.hi) * 0xC4CEB9FE1A85EC53u;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

// The key of a word of n bytes at w, of which 16 may be read.
inline WordKey key_of(const char* w, size_t n) {
  const Loads loads = padded(w, std::min<size_t>(n, 16));
  return {w, n, loads.lo, loads.hi, n <= 16 ? loads.hash(n) : long_hash(w, n)};
}

// The value of a count word, read a byte at a time: the number behind its
// first character, read as atoi reads, if that character is "(", else
// nothing. Large values saturate.
struct CountWord {
  enum { kFirst, kSign, kDigits, kRest, kNothing } state = kFirst;
  bool negative = false;
  uint64_t magnitude = 0;
  static constexpr uint64_t kCap = uint64_t{1} << 63;

  void take(char c) {
    switch (state) {
      case kFirst:
        state = c == '(' ? kSign : kNothing;
        return;
      case kSign:
        if (c == '+' || c == '-') {
          negative = c == '-';
          state = kDigits;
          return;
        }
        [[fallthrough]];
      case kDigits:
        if (c >= '0' && c <= '9') {
          state = kDigits;
          unsigned digit = c - '0';
          magnitude = magnitude > (kCap - digit) / 10 ? kCap : magnitude * 10 + digit;
        } else {
          state = kRest;
        }
        return;
      case kRest:
      case kNothing:
        return;
    }
  }
  // The count of a whole word of n bytes that begins with "(", read as
  // take reads it.
  static CountWord of(const char* w, size_t n) {
    CountWord count;
    count.state = kRest;
    size_t i = 1;
    if (i < n && (w[i] == '+' || w[i] == '-')) count.negative = w[i++] == '-';
    for (; i < n && w[i] >= '0' && w[i] <= '9'; ++i) {
      const unsigned digit = w[i] - '0';
      count.magnitude = count.magnitude > (kCap - digit) / 10 ? kCap : count.magnitude * 10 + digit;
    }
    return count;
  }

  int64_t value() const {
    if (state == kNothing) return 0;
    if (negative)
      return magnitude == kCap ? std::numeric_limits<int64_t>::min()
                               : -static_cast<int64_t>(magnitude);
    return static_cast<int64_t>(
        std::min<uint64_t>(magnitude, std::numeric_limits<int64_t>::max()));
  }
};

DosInput area_list;
DosInput report;

// Writes text to a new bulletin; a write that fails ends the run.
void put_bulletin(DosOutput& out, std::string_view text) {
  if (!out.put(text)) fail(out.error);
}

void summarize(DosOutput& ansi, DosOutput& ascii) {
  int64_t total = 0;
  int64_t areas = 0;
  sum_names(area_list, report, kNameBatchBudget,
            [&](std::string_view name, int64_t sum) {
              if (sum == 0) return;
              areas = saturating_add(areas, 1);
              total = saturating_add(total, sum);
              put_bulletin(ansi, area_line(name, sum, kWhat, &kAreaColours));
              put_bulletin(ascii, area_line(name, sum, kWhat, nullptr));
              if (!put_console(area_line(name, sum, kWhat, nullptr))) fail_console();
            });
  // A read that failed ended the sum.
  for (const DosInput* in : {&area_list, &report})
    if (in->error) fail(in->error);
  const std::string t = std::to_string(total);
  const std::string a = std::to_string(areas);
  put_bulletin(ansi, std::string("\n") + sgr::kGreen + "     The BBS received" + sgr::kYellow +
                         " " + t + " " + sgr::kGreen + "messages in" + sgr::kYellow + " " + a +
                         " " + sgr::kGreen + "echo areas yesterday" + sgr::kReset + "\n\n");
  put_bulletin(ascii, "\n     The BBS received " + t + " messages in " + a +
                          " echo areas yesterday\n\n");
}

// A run that ends after the first bulletin was replaced, before the second
// was, says so: the first already shows the new day.
void half_replaced(void* bulletins) {
  RewriteCommit* const* b = *static_cast<RewriteCommit* (*)[2]>(bulletins);
  if (b[0]->replaced() && !b[1]->replaced()) print_message(stdout, kHalfReplaced, b[1]->name());
}

}  // namespace

uint32_t WordSums::insert(const WordKey& key) {
  const auto e = static_cast<uint32_t>(entries.size());
  auto begin = static_cast<uint32_t>(text.size());
  if (held) {
    begin = static_cast<uint32_t>(key.text - held);
  } else if (key.len > 16) {
    text.reserve(grown(text.capacity(), text.size() + key.len));
    text.append(key.text, key.len);
  }
  entries.reserve(grown(entries.capacity(), entries.size() + 1));
  entries.push_back({key.lo, key.hi, 0, begin, static_cast<uint32_t>(key.len)});
  grow_slots(entries.size());
  place(uint64_t{key.hash} << 32 | e);
  return e;
}

size_t WordSums::grown(size_t room, size_t need) {
  return need <= room ? room : std::max(need, room + room / 2 + 16);
}

size_t WordSums::slots_for(size_t words) {
  size_t n = 16;
  while (n < 2 * words) n *= 2;
  return n;
}

size_t WordSums::bytes_for(size_t words) {
  return words * sizeof(Entry) + slots_for(words) * sizeof(uint64_t);
}

// While a vector grows, its old room and its new one are both held.
size_t WordSums::bytes_with(size_t n) const {
  const size_t words = grown(entries.capacity(), entries.size() + 1);
  const size_t long_bytes = n ? grown(text.capacity(), text.size() + n) : text.capacity();
  const size_t n_slots = slots_for(entries.size() + 1);
  return (words + entries.capacity()) * sizeof(Entry) + long_bytes + text.capacity() +
         (n_slots + (n_slots > slots.size() ? slots.size() : 0)) * sizeof(uint64_t);
}

void WordSums::place(uint64_t slot) {
  size_t i = slot >> 32;
  while (slots[i & (slots.size() - 1)] != kEmpty) ++i;
  slots[i & (slots.size() - 1)] = slot;
}

void WordSums::reserve(size_t words) {
  entries.reserve(words);
  grow_slots(words);
}

// A larger table takes the hashes from the smaller one's slots.
void WordSums::grow_slots(size_t words) {
  const size_t n = slots_for(words);
  if (n <= slots.size()) return;
  std::vector<uint64_t> smaller(n, kEmpty);
  smaller.swap(slots);
  for (const uint64_t slot : smaller)
    if (slot != kEmpty) place(slot);
}

// The memory goes too: a batch's tables must not outlast it into the next.
void WordSums::clear() { *this = WordSums(); }

bool NameBatch::add(const Word& name) {
  const size_t len = name.too_long ? 0 : name.len;
  // The names, and a table of them, which a pass may need: a name listed
  // again takes no room there, so a list that repeats names is counted
  // for its distinct ones before it is called full. A count takes a look
  // at every name, so it is made again only once the batch has grown by a
  // quarter: a tail of repeats cannot make the batch count at each name.
  const auto cost = [&] {
    return used + 1 + len + kPad + WordSums::bytes_for(table_names + 1);
  };
  if (cost() > budget && count > 0) {
    if (count - counted < std::max<size_t>(1, counted / 4)) return false;
    count_distinct();
    if (cost() > budget) return false;
  }
  names.resize(used + 1 + len + kPad);
  names[used] = static_cast<char>(len);
  memcpy(names.data() + used + 1, name.text, len);
  used += 1 + len;
  ++count;
  ++table_names;
  return true;
}

// The table fits: it is no larger than the one the batch has room for.
void NameBatch::count_distinct() {
  table_names = names_table(nullptr).size();
  counted = count;
}

WordSums NameBatch::names_table(const WordSums* words) const {
  WordSums table(names.data());
  table.reserve(table_names);
  each_name([&](const char* w, size_t n) {
    if (n == 0) return;
    const WordKey key = key_of(w, n);
    if (table.find(key) != WordSums::kNone) return;
    const uint32_t e = table.insert(key);
    const uint32_t word = words ? words->find(key) : WordSums::kNone;
    if (word != WordSums::kNone) table.sum(e) = words->sum(word);
  });
  return table;
}

template <typename F>
void NameBatch::each_name(F f) const {
  for (size_t at = 0; at < used; at += 1 + static_cast<unsigned char>(names[at]))
    f(names.data() + at + 1, size_t{static_cast<unsigned char>(names[at])});
}

void NameBatch::each(const std::function<void(std::string_view, int64_t)>& report) const {
  each_name([&](const char* w, size_t n) {
    const uint32_t e = n ? sums.find(key_of(w, n)) : WordSums::kNone;
    report(std::string_view(w, n), e == WordSums::kNone ? 0 : sums.sum(e));
  });
}

void NameBatch::reserve(int64_t list_bytes) {
  // A name takes a byte of the list for its length byte: the white space
  // after it, or the end of the list.
  const size_t bytes = static_cast<size_t>(std::max<int64_t>(list_bytes, 0)) + 1 + kPad;
  names.reserve(std::min(bytes, budget));
}

void NameBatch::clear() {
  names.clear();
  used = count = table_names = counted = 0;
  sums.clear();
}

// One pass over the report for a batch. A pass for one name compares every
// word with it except the count word that follows a match, so a word is a
// match where it equals the name and stands at an odd place in its run of
// equal words: the words before it in the run pair off as a match and its
// count word. Only a count word adds anything, and only one that begins
// with "(". So one pass gives every name the sum of its own pass by looking
// up just the word in front of each "(" word, when that word stands at an
// odd place.
class NameBatch::Pass {
 public:
  // The report's words take no more room than the table of the names into
  // which they would move; most words cannot be a name by their length and
  // first two bytes alone.
  explicit Pass(NameBatch& batch)
      : batch(batch),
        room(std::min(batch.budget / 4,
                      std::max(kMinRoom, WordSums::bytes_for(batch.table_names)))) {
    batch.each_name([&](const char* w, size_t n) {
      if (n == 0) return;
      length[n] = true;
      // A word of one byte is looked up by its byte and a 0.
      pair[unsigned{static_cast<unsigned char>(w[0])} << 8 |
           (n > 1 ? static_cast<unsigned char>(w[1]) : 0)] = true;
    });
  }

  // The words of a block, whose lone CRs the masks find and drop: fill keeps
  // them, since the masks see them anyway.
  void block(char* data, size_t len) {
    masks.resize((len + 63) / 64);
    if (space_masks(path, data, len, masks.data())) {
      len = drop_lone_crs(data, len);
      space_masks(path, data, len, masks.data());
    }
    words(data, len);
    // The word before the next one must outlast the block.
    if (prev && prev != kept && prev != carried) {
      memmove(kept, prev, prev_len);
      prev = kept;
    }
  }

  // The end of the report ends a word that it cuts.
  void finish() {
    if (in_word) end_word(carried, carried_len, carried_long, &carried_count);
  }

 private:
  // The words are found from a mask of their white space, 64 bytes at a
  // time: a word begins where white space ends, and ends where it begins.
  void words(const char* data, size_t len) {
    bool carried_word = in_word;  // the current word began in a block before
    size_t word_start = 0;
    uint64_t before = in_word ? 0 : 1;  // whether the byte before is white space
    for (size_t base = 0; base < len; base += 64) {
      const size_t n = std::min<size_t>(64, len - base);
      const uint64_t valid = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
      const uint64_t white = masks[base / 64];
      const uint64_t shifted = white << 1 | before;
      before = white >> 63;
      uint64_t starts = ~white & shifted & valid, ends = white & ~shifted & valid;
      if (in_word) {
        if (!ends) continue;
        const size_t at = base + __builtin_ctzll(ends);
        ends &= ends - 1;
        in_word = false;
        if (carried_word) {
          carry(data, at);
          end_word(carried, carried_len, carried_long, &carried_count);
          keep_carried();
          carried_word = false;
        } else {
          end_word(data + word_start, at - word_start, at - word_start > kWordMax, nullptr);
        }
      }
      // From here a start and an end take turns.
      for (; starts; starts &= starts - 1) {
        const size_t at = base + __builtin_ctzll(starts);
        if (!ends) {
          in_word = true;
          word_start = at;
          break;
        }
        const size_t n_word = base + __builtin_ctzll(ends) - at;
        ends &= ends - 1;
        end_word(data + at, n_word, n_word > kWordMax, nullptr);
      }
    }
    if (!in_word) return;
    // A word that the end of the block cuts goes on in the next one.
    if (!carried_word) {
      carried_len = 0;
      carried_long = false;
      carried_count = CountWord();
      carry(data + word_start, len - word_start);
    } else {
      carry(data, len);
    }
  }

  bool could_be(const char* w, size_t n) const {
    if (!length[n]) return false;
    return pair[unsigned{static_cast<unsigned char>(w[0])} << 8 |
                static_cast<unsigned char>(n > 1 ? w[1] : 0)];
  }

  // A word of n bytes at w, all of them unless it is too long; a word cut
  // by a block end comes with its count, which saw all of its bytes.
  void end_word(const char* w, size_t n, bool too_long, const CountWord* counted) {
    const bool same = !too_long && prev && n == prev_len && w[0] == prev[0] &&
                      memcmp(w, prev, n) == 0;
    if (w[0] == '(' && prev && prev_odd && could_be(prev, prev_len)) add_count(w, n, counted);
    prev_odd = same ? !prev_odd : true;
    prev = too_long ? nullptr : w;
    prev_len = n;
  }

  // Adds the count word of n bytes at w to the sum of the word before it.
  void add_count(const char* w, size_t n, const CountWord* counted) {
    const uint32_t e = entry_of(prev, prev_len);
    if (e == WordSums::kNone) return;
    const CountWord count = counted ? *counted : CountWord::of(w, n);
    int64_t& sum = batch.sums.sum(e);
    sum = saturating_add(sum, count.value());
  }

  // The sums are kept by the report's words that can be names: they are
  // few, so a lookup mostly finds its word in the cache. Where they outgrow
  // their room, the sums go to a table of the batch's names.
  uint32_t entry_of(const char* w, size_t n) {
    const WordKey key = key_of(w, n);
    WordSums& sums = batch.sums;
    const uint32_t e = sums.find(key);
    if (e != WordSums::kNone || by_name) return e;
    if (sums.bytes_with(n > 16 ? n : 0) <= room) return sums.insert(key);
    take_names();
    return sums.find(key);
  }

  // Each name takes the sum of its word so far.
  void take_names() {
    batch.sums = batch.names_table(&batch.sums);
    by_name = true;
  }

  void carry(const char* w, size_t n) {
    for (size_t i = 0; i < n && carried_count.state < CountWord::kRest; ++i)
      carried_count.take(w[i]);
    const size_t room = kWordMax - carried_len;
    if (n > room) carried_long = true;
    n = std::min(n, room);
    memcpy(carried + carried_len, w, n);
    carried_len += n;
  }
  // The current word's bytes, when they are in the carried buffer, go to
  // the kept one as the word before the next.
  void keep_carried() {
    if (prev == carried) {
      memcpy(kept, carried, prev_len);
      prev = kept;
    }
  }

  static constexpr size_t kMinRoom = 64 << 10;
  NameBatch& batch;
  const size_t room;     // for the table of the report's words
  bool by_name = false;  // the table is one of the names
  bool length[kWordMax + 1] = {};
  std::bitset<1 << 16> pair;
  const Simd path = simd();
  std::vector<uint64_t> masks;
  // The word before the current one, while it is a word that can be a name:
  // in the block, or kept from an earlier one.
  char kept[kWordMax];
  const char* prev = nullptr;
  size_t prev_len = 0;
  bool prev_odd = false;  // it stands at an odd place in its run
  // A word that the end of a block cuts, and its count so far.
  char carried[kWordMax];
  size_t carried_len = 0;
  bool carried_long = false, in_word = false;
  CountWord carried_count;
};

void NameBatch::sum_report(DosInput& report) {
  sums.clear();
  Pass pass(*this);
  report.keep_crs = true;
  while (fill(report, 0)) pass.block(report.data, report.len);
  report.keep_crs = false;
  pass.finish();
}

void sum_names(DosInput& area_list, DosInput& toss_report, size_t budget,
               const std::function<void(std::string_view, int64_t)>& report) {
  NameBatch batch(budget);
  if (area_list.info.regular) batch.reserve(area_list.info.size);
  // A batch whose pass failed reports nothing.
  auto sum_batch = [&](bool again) {
    if (batch.size() == 0) return true;
    begin_pass(toss_report, again);
    batch.sum_report(toss_report);
    if (toss_report.error) return false;
    batch.each(report);
    batch.clear();
    return true;
  };
  Word name;
  while (read_word(area_list, name)) {
    if (batch.add(name)) continue;
    if (!sum_batch(true)) return;
    batch.add(name);  // an empty batch takes any name
  }
  if (!area_list.error) sum_batch(false);
}

int kelsum_main(int argc, char** argv) {
  Cleanups cleanups;
  begin_run(cleanups);
  // Each batch makes its tables anew.
  give_back_freed_memory();
  if (!put_console(kBanner)) fail_console();
  if (argc != 5) {
    if (!put_console(std::string(kUsage1) + kUsage2) || !flush_console()) fail_console();
    return 1;
  }
  if (!open_input(area_list, argv[4], kReadConfig)) fail(kOpenConfigLine, argv[4]);
  if (!open_input(report, argv[1], kReadLog)) fail(kOpenLog, argv[1]);
  // A shared lock: a toss report tool run adds its section whole or not at
  // all while this run reads.
  if (!lock_file(report.fd, false, report.info.regular)) fail(kOpenLog, argv[1]);

  // A report from a pipe that takes several passes is copied beside the
  // bulletins, which the run may write.
  report.copy_beside = argv[3];

  RewriteCommit ansi(argv[2], kOpenAnsi, kWriteAnsi, cleanups);
  if (Error e = ansi.open({&area_list.info, &report.info}, nullptr)) fail(e);
  // The ANSI bars are one screen row each; the ASCII ones are 78 and 82
  // characters with a longer divider.
  put_bulletin(ansi.out(), ansi_title(title_bar1(kTitle, 80, 35, "-=-=-=-=-"),
                                      title_bar2(kTitle, 80, "-=-=-=-=-")));
  if (!ansi.out().flush()) fail(ansi.out().error);

  RewriteCommit ascii(argv[3], kOpenAscii, kWriteAscii, cleanups);
  if (Error e = ascii.open({&area_list.info, &report.info}, &ansi)) fail(e);
  put_bulletin(ascii.out(), title_bar1(kTitle, 78, 35, "-=-=-=-=-=-") + "\n" +
                                title_bar2(kTitle, 82, "-=-=-=-=-=-") + "\n\n");
  if (!ascii.out().flush()) fail(ascii.out().error);

  summarize(ansi.out(), ascii.out());
  // The console has seen every line before the bulletins are replaced, so a
  // console that fails leaves yesterday's in place.
  if (!flush_console()) fail_console();
  RewriteCommit* bulletins[2] = {&ansi, &ascii};
  Cleanup note(cleanups, &half_replaced, &bulletins);
  if (Error e = commit_rewrites(ansi, ascii)) fail(e);
  note.dismiss();
  return 0;
}

}  // namespace kel
