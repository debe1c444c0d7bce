#include "tag_batch.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "simd.h"

namespace kel {

namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
// A sibling is 24 bits wide, which bounds the nodes far beyond any budget.
constexpr uint32_t kNoSibling = 0xFFFFFF;

uint32_t child_of(const std::vector<TagBatch::Node>& trie, uint32_t node, unsigned char byte) {
  for (uint32_t c = trie[node].child; c != kNoSibling; c = trie[c].sibling())
    if (trie[c].byte() == byte) return c;
  return kNoSibling;
}

// The automaton. States are numbered breadth first, so the children of a
// state are the states from first[s] to first[s + 1], and a failure link
// (the longest proper suffix of a state's text that is a state too) leads
// to a lower number. A byte that no tag holds leads to the start, as an LF
// does; a CR keeps the state, which drops it wherever it stands; the start
// has a row of all 256 bytes, and so, in the starts' table, has each state
// one byte below it. Each state's first child is the one with most tags
// below it, the byte most likely to come next. A walk mostly follows one
// tag's bytes, so a step mostly takes one compare of the state's likely
// byte: the 8 bytes a step reads stand apart from the rest, where a
// state's number times 8 finds them. 25 bytes a state with the trie.
struct Automaton {
  struct State {
    uint32_t first;        // its first child
    uint16_t likely;       // its first child's byte, or 256 for none
    uint8_t likely_ends;   // whether its first child ends a tag
    uint8_t ends;          // whether it ends a tag
  };
  enum Kind : unsigned char { kOther, kCr, kTagByte };
  std::vector<State> states;  // and one more, whose first ends the last's children
  std::vector<uint32_t> fail;
  std::vector<unsigned char> byte;  // the byte that leads to each state
  // The tags each state ends, its own and then those of its suffixes: a
  // list through links, from the state's out.
  std::vector<uint32_t> out;
  std::vector<uint32_t> links;
  uint32_t root[256] = {};
  Kind kind[256] = {};

  // Where byte c takes state s.
  uint32_t step(uint32_t s, unsigned char c) const {
    return c == states[s].likely ? states[s].first : off_likely(s, c);
  }
  // Where a byte other than the likely one takes state s.
  uint32_t off_likely(uint32_t s, unsigned char c) const {
    if (kind[c] != kTagByte) return kind[c] == kCr ? s : 0;
    for (; s != 0; s = fail[s])
      if (const uint32_t k = child(s, c); k != kNone) return k;
    return root[c];
  }
  // The child of s that c leads to, or kNone: its children's bytes are
  // compared 8 at a time, in a word, where a loop of one compare a child
  // would mispredict its end.
  uint32_t child(uint32_t s, unsigned char c) const {
    constexpr uint64_t kOnes = 0x0101010101010101u;
    const uint32_t first = states[s].first, n = states[s + 1].first - first;
    for (uint32_t k = 0; k < n; k += 8) {
      uint64_t word;
      memcpy(&word, byte.data() + first + k, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      word = __builtin_bswap64(word);
#endif
      const uint64_t x = word ^ (kOnes * c);
      // The lowest bit set is the first byte that equals c.
      uint64_t zero = (x - kOnes) & ~x & (kOnes << 7);
      if (n - k < 8) zero &= (uint64_t{1} << 8 * (n - k)) - 1;
      if (zero) return first + k + (__builtin_ctzll(zero) >> 3);
    }
    return kNone;
  }
};

// Puts each node's child with most tags below it first among its siblings.
void order_children(std::vector<TagBatch::Node>& trie, const std::vector<uint32_t>& ends_at) {
  std::vector<uint32_t> below(trie.size(), 0);
  for (uint32_t node : ends_at) ++below[node];
  // A child is made after its parent: it has the higher number.
  for (size_t v = trie.size(); v-- > 0;) {
    uint32_t best = kNoSibling, before_best = kNoSibling, prev = kNoSibling;
    for (uint32_t c = trie[v].child; c != kNoSibling; prev = c, c = trie[c].sibling()) {
      below[v] += below[c];
      if (best == kNoSibling || below[c] > below[best]) {
        best = c;
        before_best = prev;
      }
    }
    if (before_best == kNoSibling) continue;  // first already, or no child
    auto set_sibling = [&](uint32_t node, uint32_t sibling) {
      trie[node].sibling_byte = sibling << 8 | trie[node].byte();
    };
    set_sibling(before_best, trie[best].sibling());
    set_sibling(best, trie[v].child);
    trie[v].child = best;
  }
}

// The trie's nodes breadth first, each state's fail holding its node for
// now; with the start's row and the kinds of bytes.
void lay_out(const std::vector<TagBatch::Node>& trie, Automaton& a) {
  const size_t n = trie.size();
  a.states.assign(n + 1, {0, 256, 0, 0});
  a.fail.assign(n, 0);
  a.byte.assign(n + 8, 0);  // a word may be read from the last child
  uint32_t made = 1;
  for (uint32_t s = 0; s < n; ++s) {
    a.states[s].first = made;
    const uint32_t child = trie[a.fail[s]].child;
    if (child != kNoSibling) a.states[s].likely = trie[child].byte();
    for (uint32_t c = child; c != kNoSibling; c = trie[c].sibling()) {
      a.fail[made] = c;
      a.byte[made] = trie[c].byte();
      if (s == 0) a.root[trie[c].byte()] = made;
      a.kind[trie[c].byte()] = Automaton::kTagByte;
      ++made;
    }
  }
  a.states[n].first = made;
  a.kind[uint8_t{'\r'}] = Automaton::kCr;
}

// Each state's failure link, from the links of the states before it.
void link_failures(Automaton& a) {
  const uint32_t n = static_cast<uint32_t>(a.fail.size());
  for (uint32_t s = 0; s < n; ++s)
    for (uint32_t k = a.states[s].first; k < a.states[s + 1].first; ++k)
      a.fail[k] = s == 0 ? 0 : a.step(a.fail[s], a.byte[k]);
}

// The list of the tags each state ends: its own, in list order, then its
// failure link's; and whether a state and its likely child end any.
void link_outputs(const std::string& text, const std::vector<uint32_t>& ends, Automaton& a) {
  const uint32_t n = static_cast<uint32_t>(a.fail.size());
  a.out.assign(n, kNone);
  a.links.assign(ends.size(), kNone);
  for (size_t t = ends.size(); t-- > 0;) {
    const uint32_t begin = t == 0 ? 0 : ends[t - 1];
    uint32_t s = 0;
    for (uint32_t i = begin; i < ends[t]; ++i) s = a.step(s, static_cast<unsigned char>(text[i]));
    a.links[t] = a.out[s];
    a.out[s] = static_cast<uint32_t>(t);
  }
  for (uint32_t s = 1; s < n; ++s) {
    const uint32_t inherited = a.out[a.fail[s]];
    if (a.out[s] == kNone) {
      a.out[s] = inherited;
      continue;
    }
    uint32_t last = a.out[s];
    while (a.links[last] != kNone) last = a.links[last];
    a.links[last] = inherited;
  }
  for (uint32_t s = 0; s < n; ++s) {
    Automaton::State& state = a.states[s];
    state.ends = a.out[s] != kNone;
    state.likely_ends = state.likely != 256 && a.out[state.first] != kNone;
  }
}

// Where the pair of bytes at a start leads, when its first ends a tag or is
// the last of the data: the walk takes the bytes one by one.
constexpr uint32_t kByteByByte = kNone;

uint64_t bits_below(ptrdiff_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// Finds where the automaton must next take over from its start state, and
// where the first two bytes there take it: a byte that begins a tag, unless
// the pair of it and the byte after it ends no tag and leaves the automaton
// where the second byte alone would, so that the walk may as well begin
// there. Most bytes of a log begin no tag, and the pairs drop most of the
// rest. The starts of 64 bytes are found at once, those after a walk's first
// byte while the walk goes on, so that where the next walk begins is mostly
// known when one ends: a stop costs a mispredicted branch or two, and the
// wait for a vector's compare after it would be most of the rest. The vector
// paths pick out the pairs to look up (SSE2: a first byte and a second byte
// within the ranges of their kind, or a CR, which keeps the state; AVX2, by
// buckets of first bytes, which drops far more with 2000 tags); the table
// of pairs gives the answer.
class Starts {
 public:
  explicit Starts(const Automaton& a);

  // The first place of [p, end) where the automaton must take over, or end;
  // line is set to follow the last LF before it, and jump to the state its
  // first two bytes lead to, or kByteByByte.
  const unsigned char* next(const unsigned char* p, const unsigned char* end,
                            const unsigned char*& line, uint32_t& jump) {
    for (;;) {
      if (at != nullptr && p - at < 64) {
        for (uint64_t m = starts & ~bits_below(p - at); m; m &= m - 1) {
          const unsigned char* x = at + __builtin_ctzll(m);
          if ((jump = pair(x, end)) == 0) continue;
          line = after_lf(p, x, line);
          return x;
        }
        line = after_lf(p, at + 64, line);
        p = at + 64;
      }
      if (p >= end) return end;
      look_ahead(p, end);
    }
  }

  // Finds the starts of the 64 bytes from p, for next to take.
  void look_ahead(const unsigned char* p, const unsigned char* end) {
    at = p;
    starts = lfs = 0;
    if (p >= end) return;
    switch (path) {
#if KEL_AVX2
      case Simd::kAvx2: starts = avx2(p, lfs); break;
#endif
#if KEL_SSE2
      case Simd::kSse2: starts = sse2(p, lfs); break;
#endif
      default: starts = scalar(p, lfs);
    }
    // The bytes past the end mean nothing, and the last has no pair.
    if (const ptrdiff_t n = end - p; n <= 64) {
      starts = (starts & bits_below(n - 1)) | uint64_t{begins[end[-1]]} << (n - 1);
      lfs &= bits_below(n);
    }
  }

  // Forgets the starts found, before the data changes.
  void forget() { at = nullptr; }

 private:
  // What follows the last LF of [from, x) among those found, or line if none.
  const unsigned char* after_lf(const unsigned char* from, const unsigned char* x,
                                const unsigned char* line) const {
    const uint64_t in = lfs & ~bits_below(from - at) & bits_below(x - at);
    return in ? at + 64 - __builtin_clzll(in) : line;
  }

  // Where the pair at p leads from the start, 0 if it begins no match.
  uint32_t pair(const unsigned char* p, const unsigned char* end) const {
    if (end - p >= 2) return pairs[row[p[0]] + p[1]];
    return begins[p[0]] ? kByteByByte : 0;
  }

  // Bit i of each: whether p[i] begins a tag, whether it is an LF.
  uint64_t scalar(const unsigned char* p, uint64_t& lf) const {
    uint64_t found = 0;
    lf = 0;
    for (unsigned i = 0; i < 64; ++i) {
      found |= uint64_t{begins[p[i]]} << i;
      lf |= uint64_t{p[i] == '\n'} << i;
    }
    return found;
  }

#if KEL_SSE2
  // Bit i: whether the pair at p + i may begin a match by its ranges, and
  // whether p[i] is an LF.
  uint64_t sse2(const unsigned char* p, uint64_t& lf) const {
    const __m128i low1 = _mm_set1_epi8(static_cast<char>(lo1));
    const __m128i span1 = _mm_set1_epi8(static_cast<char>(hi1 - lo1));
    const __m128i low2 = _mm_set1_epi8(static_cast<char>(lo2));
    const __m128i span2 = _mm_set1_epi8(static_cast<char>(hi2 - lo2));
    uint64_t found = 0;
    lf = 0;
    for (unsigned i = 0; i < 64; i += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
      const __m128i off1 = _mm_sub_epi8(a, low1), off2 = _mm_sub_epi8(b, low2);
      const __m128i in1 = _mm_cmpeq_epi8(_mm_min_epu8(off1, span1), off1);
      const __m128i in2 = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(off2, span2), off2),
                                       _mm_cmpeq_epi8(b, _mm_set1_epi8('\r')));
      found |= uint64_t(unsigned(_mm_movemask_epi8(_mm_and_si128(in1, in2)))) << i;
      lf |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_set1_epi8('\n'))))) << i;
    }
    return found;
  }
#endif

#if KEL_AVX2
  // AVX2 looks up 32 bytes at once in a table of 16, which tests pairs, not
  // only ranges: the first bytes go to 8 buckets, and a byte's low and high
  // halves each give the buckets they may stand in, first (k = 0) or
  // second (k = 1). A pair passes where a bucket takes both its bytes, or
  // its first and a CR.
  void make_buckets() {
    unsigned char firsts[256];
    unsigned n = 0;
    for (int c = 0; c < 256; ++c)
      if (begins[c]) firsts[n++] = static_cast<unsigned char>(c);
    // Neighbouring bytes share a bucket: they share their high halves.
    for (unsigned i = 0; i < n; ++i) {
      const unsigned a = firsts[i];
      const unsigned char bit = static_cast<unsigned char>(1u << (i * 8 / n));
      nibbles[0][0][a & 15] |= bit;
      nibbles[0][1][a >> 4] |= bit;
      for (unsigned b = 0; b < 256; ++b)
        if (b != '\r' && pairs[row[a] + b] != 0) {
          nibbles[1][0][b & 15] |= bit;
          nibbles[1][1][b >> 4] |= bit;
        }
    }
  }

  // The buckets that each byte of v may stand in, as byte k of a pair.
  KEL_TARGET_AVX2 static __m256i buckets(__m256i v, const unsigned char (&halves)[2][16]) {
    const __m256i low = _mm256_set1_epi8(0x0F);
    const __m256i lo_table = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(halves[0])));
    const __m256i hi_table = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(halves[1])));
    const __m256i lo = _mm256_and_si256(v, low);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low);
    return _mm256_and_si256(_mm256_shuffle_epi8(lo_table, lo), _mm256_shuffle_epi8(hi_table, hi));
  }

  KEL_TARGET_AVX2 uint64_t avx2(const unsigned char* p, uint64_t& lf) const {
    const __m256i cr = _mm256_set1_epi8('\r'), zero = _mm256_setzero_si256();
    uint64_t found = 0;
    lf = 0;
    for (unsigned i = 0; i < 64; i += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 1));
      const __m256i seconds = _mm256_or_si256(buckets(b, nibbles[1]), _mm256_cmpeq_epi8(b, cr));
      const __m256i none =
          _mm256_cmpeq_epi8(_mm256_and_si256(buckets(a, nibbles[0]), seconds), zero);
      found |= uint64_t(~unsigned(_mm256_movemask_epi8(none))) << i;
      lf |= uint64_t(unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, _mm256_set1_epi8('\n')))))
            << i;
    }
    return found;
  }

  unsigned char nibbles[2][2][16] = {};  // [k][0: low half, 1: high half]
#endif

  const Simd path;
  bool begins[256] = {};  // the bytes that begin a tag
  // The table of pairs: from row[a] + b, where a then b take the automaton
  // from its start, 0 for a pair that begins no match. Row 0 is that of the
  // bytes that begin no tag; the others each begin a row of 256.
  uint32_t row[256] = {};
  std::vector<uint32_t> pairs;
  unsigned char lo1 = 255, hi1 = 0, lo2 = 255, hi2 = 0;
  // The starts found: bit i of starts and lfs tells of at[i].
  const unsigned char* at = nullptr;
  uint64_t starts = 0, lfs = 0;
};

Starts::Starts(const Automaton& a) : path(simd()), pairs(256, 0) {
  for (int c = 0; c < 256; ++c) {
    const uint32_t s1 = a.root[c];
    if (s1 == 0) continue;
    begins[c] = true;
    row[c] = static_cast<uint32_t>(pairs.size());
    pairs.resize(pairs.size() + 256, 0);
    lo1 = std::min(lo1, static_cast<unsigned char>(c));
    hi1 = std::max(hi1, static_cast<unsigned char>(c));
    // A pair that leaves the automaton where b alone would have put it, and
    // ends no tag at c, is passed over at c: a CR keeps the state.
    const bool ends = a.states[s1].ends;
    for (int b = 0; b < 256; ++b) {
      const uint32_t s2 = a.step(s1, static_cast<unsigned char>(b));
      if (!ends && s2 == a.root[b]) continue;
      pairs[row[c] + b] = ends ? kByteByByte : s2;
      if (b != '\r') {
        lo2 = std::min(lo2, static_cast<unsigned char>(b));
        hi2 = std::max(hi2, static_cast<unsigned char>(b));
      }
    }
  }
  if (lo2 > hi2) lo2 = hi2 = '\r';
#if KEL_AVX2
  if (path == Simd::kAvx2) make_buckets();
#endif
}

// Counts each tag that state s ends, once for the line that begins at `at`
// in the log: a tag remembers the last line it counted.
void count_ends(const Automaton& a, uint32_t s, uint64_t at, std::vector<uint64_t>& last,
                std::vector<int64_t>& counts) {
  for (uint32_t t = a.out[s]; t != kNone; t = a.links[t])
    if (last[t] != at) {
      last[t] = at;
      ++counts[t];
    }
}

// The walk over the log: the starts pass every LF but for one that ends a
// walk of the automaton, since an LF takes it back to its start, and tell
// where the last one they passed is, so that a match's line is found only
// when there is a match.
void walk(const Automaton& a, DosInput& log, std::vector<int64_t>& counts) {
  Starts starts(a);
  std::vector<uint64_t> last(counts.size(), std::numeric_limits<uint64_t>::max());
  const Automaton::State* const states = a.states.data();
  uint64_t block_at = 0, line_begin = 0, at = 0;
  uint32_t s = 0;
  log.keep_crs = true;  // a CR keeps the state: the automaton drops it itself
  while (fill(log, 0)) {
    const unsigned char* const data = reinterpret_cast<const unsigned char*>(log.data);
    const unsigned char* const end = data + log.len;
    const unsigned char* p = data;
    const unsigned char* line = nullptr;  // follows the block's last LF so far
    starts.forget();
    for (;;) {
      if (s == 0) {
        if (p != data && p[-1] == '\n') line = p;
        uint32_t jump;
        if ((p = starts.next(p, end, line, jump)) == end) break;
        at = line ? block_at + (line - data) : line_begin;
        starts.look_ahead(p + 1, end);
        if (jump != kByteByByte) {
          s = jump;
          p += 2;
          if (states[s].ends) count_ends(a, s, at, last, counts);
          if (p == end) break;
        }
      }
      // A CR keeps the state, and the tags it ends in the same line.
      do {
        const unsigned char c = *p++;
        const Automaton::State state = states[s];
        if (c == state.likely) {
          s = state.first;
          if (state.likely_ends) count_ends(a, s, at, last, counts);
        } else if (c != '\r') {
          s = a.off_likely(s, c);
          if (states[s].ends) count_ends(a, s, at, last, counts);
        }
      } while (s != 0 && p != end);
      if (p == end) break;
    }
    if (s == 0 && end[-1] == '\n') line = end;
    block_at += log.len;
    if (line) line_begin = block_at - (end - line);
  }
  log.keep_crs = false;
}

}  // namespace

size_t TagBatch::cost(size_t nodes, size_t firsts, size_t tags, size_t bytes) {
  // per node the trie's 8 bytes and the automaton's 17; a row of the table
  // of pairs per first byte, and one for the rest; per tag its end, its
  // link, its count and its last counted line; and the tags' bytes
  return nodes * (sizeof(Node) + sizeof(Automaton::State) + 9) +
         (firsts + 1) * 256 * sizeof(uint32_t) + tags * 24 + bytes;
}

std::pair<uint32_t, size_t> TagBatch::follow(std::string_view tag) const {
  uint32_t node = 0;
  size_t depth = 0;
  for (; depth < tag.size(); ++depth) {
    const uint32_t next = child_of(trie, node, tag[depth]);
    if (next == kNoSibling) break;
    node = next;
  }
  return {node, depth};
}

void TagBatch::extend(uint32_t node, std::string_view rest) {
  for (unsigned char c : rest) {
    const uint32_t fresh = static_cast<uint32_t>(trie.size());
    trie.push_back({kNoSibling, trie[node].child << 8 | c});
    trie[node].child = fresh;
    node = fresh;
  }
}

void TagBatch::make_trie() {
  if (!trie.empty()) return;
  trie.assign(1, {kNoSibling, kNoSibling << 8});
  for (size_t t = 0; t < size(); ++t) {
    const auto [node, depth] = follow(tag(t));
    extend(node, tag(t).substr(depth));
  }
}

bool TagBatch::add(std::string_view tag) {
  make_trie();
  // What the tag would add: the nodes that its prefix does not share.
  const auto [node, depth] = follow(tag);
  const size_t nodes = trie.size() + (tag.size() - depth);
  const size_t firsts = first_bytes + (depth == 0);
  if (nodes >= kNoSibling || cost(nodes, firsts, size() + 1, text.size() + tag.size()) > budget)
    return false;
  first_bytes = firsts;
  extend(node, tag.substr(depth));
  text.append(tag);
  ends.push_back(static_cast<uint32_t>(text.size()));
  return true;
}

std::string_view TagBatch::tag(size_t i) const {
  const size_t begin = i == 0 ? 0 : ends[i - 1];
  return std::string_view(text).substr(begin, ends[i] - begin);
}

void TagBatch::clear() {
  text.clear();
  ends.clear();
  first_bytes = 0;
  trie.clear();
}

void TagBatch::count(DosInput& log, std::vector<int64_t>& counts) {
  make_trie();
  {
    // The node where each tag ends, to weigh the children by.
    std::vector<uint32_t> ends_at(size());
    for (size_t t = 0; t < size(); ++t) ends_at[t] = follow(tag(t)).first;
    order_children(trie, ends_at);
  }
  Automaton a;
  lay_out(trie, a);
  // The walk needs the trie no more, and a large batch's peak is the walk:
  // it is made again from the tags if the batch is added to or counted again.
  std::vector<Node>().swap(trie);
  link_failures(a);
  link_outputs(text, ends, a);
  counts.assign(size(), 0);
  walk(a, log, counts);
}

}  // namespace kel
