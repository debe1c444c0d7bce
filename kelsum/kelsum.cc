#include "kelsum.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "console.h"
#include "layout.h"
#include "messages.h"
#include "rewrite_commit.h"
#include "run.h"

namespace kel {

namespace {

constexpr char kBanner[] =
    "\nKELSUM v1.02 - daily echo mail summary bulletins\n"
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

// Bit i tells whether p[i] is white space, for the n <= 64 bytes from p.
uint64_t space_mask(const char* p, size_t n, const bool (&space)[256]) {
  uint64_t mask = 0;
  size_t i = 0;
#ifdef __SSE2__
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i four = _mm_set1_epi8(4);  // tab to CR
  const __m128i blank = _mm_set1_epi8(' ');
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i off = _mm_sub_epi8(v, tab);
    __m128i ws = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(off, four), off),
                              _mm_cmpeq_epi8(v, blank));
    mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(ws))} << i;
  }
#endif
  for (; i < n; ++i) mask |= uint64_t{space[static_cast<unsigned char>(p[i])]} << i;
  return mask;
}

// A hash of a word, eight bytes at a time: the one per report word that
// could be a name is most of what summing costs beyond reading.
uint32_t hash_of(std::string_view word) {
  uint64_t h = word.size() * 0x9E3779B97F4A7C15u;
  size_t i = 0;
  for (; i + 8 <= word.size(); i += 8) {
    uint64_t chunk;
    memcpy(&chunk, word.data() + i, 8);
    h = (h ^ chunk) * 0xFF51AFD7ED558CCDu;
    h ^= h >> 29;
  }
  if (i < word.size()) {
    uint64_t chunk = 0;
    memcpy(&chunk, word.data() + i, word.size() - i);
    h = (h ^ chunk) * 0xFF51AFD7ED558CCDu;
  }
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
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

void summarize(DosOutput& ansi, DosOutput& ascii) {
  int64_t total = 0;
  int64_t areas = 0;
  sum_names(area_list, report, kNameBatchBudget,
            [&](std::string_view name, int64_t sum) {
              if (sum == 0) return;
              areas = saturating_add(areas, 1);
              total = saturating_add(total, sum);
              ansi.put(area_line(name, sum, kWhat, &kAreaColours));
              ascii.put(area_line(name, sum, kWhat, nullptr));
              put_console(area_line(name, sum, kWhat, nullptr));
            });
  const std::string t = std::to_string(total);
  const std::string a = std::to_string(areas);
  ansi.put(std::string("\n") + sgr::kGreen + "     The BBS received" +
             sgr::kYellow + " " + t + " " + sgr::kGreen + "messages in" +
             sgr::kYellow + " " + a + " " + sgr::kGreen +
             "echo areas yesterday" + sgr::kReset + "\n\n");
  ascii.put("\n     The BBS received " + t + " messages in " + a +
              " echo areas yesterday\n\n");
}

}  // namespace

bool read_word(DosInput& in, Word& word) {
  for (;;) {
    while (in.pos < in.len && is_space(in.data[in.pos])) ++in.pos;
    if (in.pos < in.len) break;
    if (!fill(in, 0)) return false;
  }
  word.len = 0;
  word.too_long = false;
  for (;;) {
    for (; in.pos < in.len && !is_space(in.data[in.pos]); ++in.pos) {
      if (word.len < kWordMax)
        word.text[word.len++] = in.data[in.pos];
      else
        word.too_long = true;
    }
    if (in.pos < in.len || !fill(in, 0)) return true;
  }
}

bool NameBatch::add(const Word& name) {
  if (name.too_long) {
    order.push_back(kNoName);
    return true;
  }
  uint32_t entry = find(name.view());
  if (entry == kNoName) {
    const size_t entries = distinct.size() + 1;
    size_t table = slots.size();
    while (table < 2 * entries) table = table ? 2 * table : 16;
    const size_t cost = text.size() + name.len + entries * sizeof(Entry) +
                        (order.size() + 1) * sizeof(uint32_t) +
                        table * sizeof(uint32_t);
    if (cost > budget && !order.empty()) return false;
    entry = static_cast<uint32_t>(distinct.size());
    distinct.push_back({static_cast<uint32_t>(text.size()),
                        static_cast<uint32_t>(name.len), 0});
    text.append(name.view());
    if (table != slots.size()) {
      slots.assign(table, kNoName);
      for (uint32_t e = 0; e < distinct.size(); ++e) {
        const Entry& d = distinct[e];
        size_t i = hash_of(std::string_view(text).substr(d.begin, d.len));
        while (slots[i & (table - 1)] != kNoName) ++i;
        slots[i & (table - 1)] = e;
      }
    } else {
      size_t i = hash_of(name.view());
      while (slots[i & (table - 1)] != kNoName) ++i;
      slots[i & (table - 1)] = entry;
    }
  } else if ((order.size() + 1) * sizeof(uint32_t) > budget && !order.empty()) {
    return false;
  }
  order.push_back(entry);
  return true;
}

uint32_t NameBatch::find(std::string_view word) const {
  if (slots.empty()) return kNoName;
  const size_t mask = slots.size() - 1;
  for (size_t i = hash_of(word);; ++i) {
    uint32_t e = slots[i & mask];
    if (e == kNoName) return kNoName;
    const Entry& d = distinct[e];
    if (d.len == word.size() && memcmp(text.data() + d.begin, word.data(), d.len) == 0)
      return e;
  }
}

std::string_view NameBatch::name(size_t i) const {
  if (order[i] == kNoName) return {};
  const Entry& d = distinct[order[i]];
  return std::string_view(text).substr(d.begin, d.len);
}

int64_t NameBatch::sum(size_t i) const {
  return order[i] == kNoName ? 0 : distinct[order[i]].sum;
}

void NameBatch::clear() {
  text.clear();
  distinct.clear();
  order.clear();
  slots.clear();
}

void NameBatch::sum_report(DosInput& report) {
  // A pass for one name compares every word with it except the count word
  // that follows a match. A word equals at most one name, so at any word at
  // most one name waits for its count word: the one that the word before
  // matched in that name's own pass. The count word is compared with every
  // other name, as their own passes do; the name that waits for it does not
  // match it. So one pass gives every name the sum of its own pass.
  bool space[256] = {};
  for (int c = 0; c < 256; ++c) space[c] = is_space(static_cast<char>(c));
  // Most words cannot be a name by their first byte or their length alone.
  bool first[256] = {};
  bool length[kWordMax + 1] = {};
  for (const Entry& d : distinct) {
    first[static_cast<unsigned char>(text[d.begin])] = true;
    length[d.len] = true;
  }
  uint32_t waiting = kNoName;
  auto end_word = [&](const char* w, size_t n, bool too_long, int64_t count) {
    const uint32_t had = waiting;
    if (had != kNoName) distinct[had].sum = saturating_add(distinct[had].sum, count);
    uint32_t e = kNoName;
    if (!too_long && length[n] && first[static_cast<unsigned char>(w[0])])
      e = find(std::string_view(w, n));
    waiting = e != had ? e : kNoName;
  };
  auto count_of = [&](const char* w, size_t n) {
    CountWord count;
    if (waiting != kNoName)
      for (size_t i = 0; i < n; ++i) count.take(w[i]);
    return count.value();
  };

  // A word that the end of a block cuts goes on in the next one.
  char carried[kWordMax];
  size_t carried_len = 0;
  bool carried_long = false, in_word = false;
  CountWord carried_count;
  auto carry = [&](const char* w, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (carried_len < kWordMax)
        carried[carried_len++] = w[i];
      else
        carried_long = true;
      if (waiting != kNoName) carried_count.take(w[i]);
    }
  };

  // The words are found 64 bytes at a time from a mask of their white space:
  // where a word begins and ends are the changes in the mask.
  while (fill(report, 0)) {
    const char* const data = report.data;
    const size_t len = report.len;
    bool carried_word = in_word;  // the current word began in a block before
    size_t word_start = 0;
    uint64_t before = in_word ? 0 : 1;  // whether the byte before is white space
    for (size_t base = 0; base < len; base += 64) {
      const size_t n = std::min<size_t>(64, len - base);
      const uint64_t valid = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
      const uint64_t white = space_mask(data + base, n, space);
      const uint64_t shifted = white << 1 | before;
      before = white >> 63;
      for (uint64_t change = (white ^ shifted) & valid; change;
           change &= change - 1) {
        const size_t at = base + __builtin_ctzll(change);
        if (!in_word) {
          in_word = true;
          word_start = at;
          carried_word = false;
          continue;
        }
        in_word = false;
        if (carried_word) {
          carry(data, at);
          end_word(carried, carried_len, carried_long, carried_count.value());
        } else {
          const size_t n_word = at - word_start;
          end_word(data + word_start, n_word, n_word > kWordMax,
                   count_of(data + word_start, n_word));
        }
      }
    }
    if (in_word) {
      if (carried_word) {
        carry(data, len);
      } else {
        carried_len = 0;
        carried_long = false;
        carried_count = CountWord();
        carry(data + word_start, len - word_start);
      }
    }
  }
  if (in_word) end_word(carried, carried_len, carried_long, carried_count.value());
}

void sum_names(DosInput& area_list, DosInput& toss_report, size_t budget,
               const std::function<void(std::string_view, int64_t)>& report) {
  NameBatch batch(budget);
  auto sum_batch = [&](bool again) {
    if (batch.size() == 0) return;
    begin_pass(toss_report, again);
    batch.sum_report(toss_report);
    for (size_t i = 0; i < batch.size(); ++i) report(batch.name(i), batch.sum(i));
    batch.clear();
  };
  Word name;
  while (read_word(area_list, name)) {
    if (batch.add(name)) continue;
    sum_batch(true);
    batch.add(name);  // an empty batch takes any name
  }
  sum_batch(false);
}

int kelsum_main(int argc, char** argv) {
  Cleanups cleanups;
  begin_run(cleanups);
  put_console(kBanner);
  if (argc != 5) {
    put_console(std::string(kUsage1) + kUsage2);
    flush_console();
    return 1;
  }
  if (!open_input(area_list, argv[4], kReadConfig)) fail(kOpenConfigLine, argv[4]);
  if (!open_input(report, argv[1], kReadLog)) fail(kOpenLog, argv[1]);
  // A shared lock: a toss report tool run adds its section whole or not at
  // all while this run reads.
  lock_or_fail(report.fd, false, report.info.regular, kOpenLog, argv[1]);

  // A report from a pipe that takes several passes is copied beside the
  // bulletins, which the run may write.
  report.copy_beside = argv[3];

  RewriteCommit ansi(argv[2], kOpenAnsi, kWriteAnsi);
  ansi.open({&area_list.info, &report.info}, nullptr, cleanups);
  // The ANSI bars are one screen row each; the ASCII ones are 78 and 82
  // characters with a longer divider.
  ansi.out().put(ansi_title(title_bar1(kTitle, 80, 35, "-=-=-=-=-"),
                            title_bar2(kTitle, 80, "-=-=-=-=-")));
  ansi.out().flush();

  RewriteCommit ascii(argv[3], kOpenAscii, kWriteAscii);
  ascii.open({&area_list.info, &report.info}, &ansi, cleanups);
  ascii.out().put(title_bar1(kTitle, 78, 35, "-=-=-=-=-=-") + "\n" +
                  title_bar2(kTitle, 82, "-=-=-=-=-=-") + "\n\n");
  ascii.out().flush();

  summarize(ansi.out(), ascii.out());
  // The console has seen every line before the bulletins are replaced, so a
  // console that fails leaves yesterday's in place.
  flush_console();
  commit_rewrites(ansi, ascii, cleanups);
  return 0;
}

}  // namespace kel
