#include "tag_batch.h"

#include <algorithm>
#include <bitset>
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
// has a row of all 256 bytes. Each state's first child is the one with most
// tags below it, the byte most likely to come next. 25 bytes a state with
// the trie: far fewer than a row per state; and a walk mostly follows one
// tag's bytes, so a step mostly takes one compare of the state's likely
// byte, in the cache line that holds the rest of the state.
struct Automaton {
  struct State {
    uint32_t first;   // its first child
    uint32_t fail;
    uint32_t out;     // the first tag it ends, or kNone: see links
    uint16_t likely;  // its first child's byte, or 256 for none
  };
  enum Kind : unsigned char { kOther, kCr, kTagByte };
  std::vector<State> states;  // and one more, whose first ends the last's children
  std::vector<unsigned char> byte;  // the byte that leads to each state
  // The tags each state ends, its own and then those of its suffixes: a
  // list through links, from the state's out.
  std::vector<uint32_t> links;
  uint32_t root[256] = {};
  Kind kind[256] = {};

  // Where byte c takes state s.
  uint32_t step(uint32_t s, unsigned char c) const {
    if (c == states[s].likely) return states[s].first;
    if (kind[c] != kTagByte) return kind[c] == kCr ? s : 0;
    return fall_back(s, c);
  }
  // Where byte c, which a tag holds, takes state s, by its children or else
  // those of its failure links.
  uint32_t fall_back(uint32_t s, unsigned char c) const {
    for (; s != 0; s = states[s].fail)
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
  a.states.assign(n + 1, {0, 0, kNone, 256});
  a.byte.assign(n + 8, 0);  // a word may be read from the last child
  a.states[0].fail = 0;
  uint32_t made = 1;
  for (uint32_t s = 0; s < n; ++s) {
    a.states[s].first = made;
    const uint32_t child = trie[a.states[s].fail].child;
    if (child != kNoSibling) a.states[s].likely = trie[child].byte();
    for (uint32_t c = trie[a.states[s].fail].child; c != kNoSibling; c = trie[c].sibling()) {
      a.states[made].fail = c;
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
  const uint32_t n = static_cast<uint32_t>(a.states.size() - 1);
  for (uint32_t s = 0; s < n; ++s)
    for (uint32_t k = a.states[s].first; k < a.states[s + 1].first; ++k)
      a.states[k].fail = s == 0 ? 0 : a.step(a.states[s].fail, a.byte[k]);
}

// The list of the tags each state ends: its own, in list order, then its
// failure link's.
void link_outputs(const std::string& text, const std::vector<uint32_t>& ends, Automaton& a) {
  a.links.assign(ends.size(), kNone);
  for (size_t t = ends.size(); t-- > 0;) {
    const uint32_t begin = t == 0 ? 0 : ends[t - 1];
    uint32_t s = 0;
    for (uint32_t i = begin; i < ends[t]; ++i) s = a.step(s, static_cast<unsigned char>(text[i]));
    a.links[t] = a.states[s].out;
    a.states[s].out = static_cast<uint32_t>(t);
  }
  const uint32_t n = static_cast<uint32_t>(a.states.size() - 1);
  for (uint32_t s = 1; s < n; ++s) {
    const uint32_t inherited = a.states[a.states[s].fail].out;
    uint32_t& out = a.states[s].out;
    if (out == kNone) {
      out = inherited;
      continue;
    }
    uint32_t last = out;
    while (a.links[last] != kNone) last = a.links[last];
    a.links[last] = inherited;
  }
}

// Finds where the automaton must next take over from its start state: a
// byte that begins a tag, unless the pair of it and the byte after it ends
// no tag and leaves the automaton where the second byte alone would, so
// that the walk may as well begin there. Most bytes of a log begin no tag,
// and the pairs drop most of the rest: each stop costs a mispredicted branch
// or two, which is most of what counting costs. The vector paths pick out
// the pairs to look up 32 bytes at a time (SSE2: a first byte and a second
// byte within the ranges of their kind, or a CR, which keeps the state;
// AVX2, by buckets of first bytes, which drops far more with 2000 tags);
// the pair table gives the answer.
struct Skipper {
  bool first[256] = {};       // the bytes that begin a tag
  std::bitset<1 << 16> pair;  // (a << 8 | b): a then b may begin a match
  unsigned char lo1 = 255, hi1 = 0, lo2 = 255, hi2 = 0;

  explicit Skipper(const Automaton& a) {
    for (int c = 0; c < 256; ++c) {
      const uint32_t s1 = a.root[c];
      if (s1 == 0) continue;
      first[c] = true;
      lo1 = std::min(lo1, static_cast<unsigned char>(c));
      hi1 = std::max(hi1, static_cast<unsigned char>(c));
      // A pair that leaves the automaton where b alone would have put it,
      // and ends no tag at c, is passed over at c: a CR keeps the state.
      for (int b = 0; b < 256; ++b) {
        if (a.states[s1].out == kNone && a.step(s1, b) == a.root[b]) continue;
        pair[unsigned(c) << 8 | unsigned(b)] = true;
        if (b != '\r') {
          lo2 = std::min(lo2, static_cast<unsigned char>(b));
          hi2 = std::max(hi2, static_cast<unsigned char>(b));
        }
      }
    }
    if (lo2 > hi2) lo2 = hi2 = '\r';
#if KEL_AVX2
    if (simd() == Simd::kAvx2) make_buckets();
#endif
  }

  bool pair_goes_on(const unsigned char* p) const { return pair[p[0] << 8 | p[1]]; }

  // The first position of [p, end) where the automaton must take over, or
  // end; line is set to follow the last LF before it. The last byte before
  // end has no pair to test.
  const unsigned char* scalar(const unsigned char* p, const unsigned char* end,
                              const unsigned char*& line) const {
    for (; end - p >= 2; ++p) {
      if (first[*p] && pair_goes_on(p)) return p;
      if (*p == '\n') line = p + 1;
    }
    if (p == end) return p;
    if (first[*p]) return p;
    if (*p == '\n') line = end;
    return end;
  }

#if KEL_SSE2
  // Bit i: whether the pair at p + i may begin a match by its ranges.
  static unsigned candidates(const unsigned char* p, __m128i low1, __m128i span1, __m128i low2,
                             __m128i span2) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i off1 = _mm_sub_epi8(a, low1), off2 = _mm_sub_epi8(b, low2);
    const __m128i in1 = _mm_cmpeq_epi8(_mm_min_epu8(off1, span1), off1);
    const __m128i in2 = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(off2, span2), off2),
                                     _mm_cmpeq_epi8(b, _mm_set1_epi8('\r')));
    return _mm_movemask_epi8(_mm_and_si128(in1, in2));
  }
  static unsigned lfs_at(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
  }

  const unsigned char* sse2(const unsigned char* p, const unsigned char* end,
                            const unsigned char*& line) const {
    const __m128i low1 = _mm_set1_epi8(static_cast<char>(lo1));
    const __m128i span1 = _mm_set1_epi8(static_cast<char>(hi1 - lo1));
    const __m128i low2 = _mm_set1_epi8(static_cast<char>(lo2));
    const __m128i span2 = _mm_set1_epi8(static_cast<char>(hi2 - lo2));
    for (; end - p >= 33; p += 32) {
      const unsigned lfs = lfs_at(p) | lfs_at(p + 16) << 16;
      unsigned mask = candidates(p, low1, span1, low2, span2) |
                      candidates(p + 16, low1, span1, low2, span2) << 16;
      for (; mask; mask &= mask - 1) {
        const unsigned i = __builtin_ctz(mask);
        if (!first[p[i]] || !pair_goes_on(p + i)) continue;
        if (const unsigned before = lfs & ((1u << i) - 1)) line = p + 32 - __builtin_clz(before);
        return p + i;
      }
      line = lfs ? p + 32 - __builtin_clz(lfs) : line;
    }
    return scalar(p, end, line);
  }
#endif

#if KEL_AVX2
  // AVX2 looks up 32 bytes at once in a table of 16, which tests pairs, not
  // only ranges: the first bytes go to 8 buckets, and a byte's low and high
  // halves each give the buckets they may stand in, first (k = 0) or
  // second (k = 1). A pair passes where a bucket takes both its bytes, or
  // its first and a CR.
  unsigned char nibbles[2][2][16] = {};  // [k][0: low half, 1: high half]

  void make_buckets() {
    unsigned char firsts[256];
    unsigned n = 0;
    for (int c = 0; c < 256; ++c)
      if (first[c]) firsts[n++] = static_cast<unsigned char>(c);
    // Neighbouring bytes share a bucket: they share their high halves.
    for (unsigned i = 0; i < n; ++i) {
      const unsigned a = firsts[i];
      const unsigned char bit = static_cast<unsigned char>(1u << (i * 8 / n));
      nibbles[0][0][a & 15] |= bit;
      nibbles[0][1][a >> 4] |= bit;
      for (unsigned b = 0; b < 256; ++b)
        if (b != '\r' && pair[a << 8 | b]) {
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

  KEL_TARGET_AVX2 const unsigned char* avx2(const unsigned char* p, const unsigned char* end,
                                            const unsigned char*& line) const {
    const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
    const __m256i zero = _mm256_setzero_si256();
    for (; end - p >= 33; p += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
      const __m256i seconds = _mm256_or_si256(buckets(b, nibbles[1]), _mm256_cmpeq_epi8(b, cr));
      const __m256i none =
          _mm256_cmpeq_epi8(_mm256_and_si256(buckets(a, nibbles[0]), seconds), zero);
      const unsigned lfs = _mm256_movemask_epi8(_mm256_cmpeq_epi8(a, lf));
      for (unsigned mask = ~_mm256_movemask_epi8(none); mask; mask &= mask - 1) {
        const unsigned i = __builtin_ctz(mask);
        if (!pair_goes_on(p + i)) continue;
        if (const unsigned before = lfs & ((1u << i) - 1)) line = p + 32 - __builtin_clz(before);
        return p + i;
      }
      line = lfs ? p + 32 - __builtin_clz(lfs) : line;
    }
    return scalar(p, end, line);
  }
#endif

  const unsigned char* operator()(Simd path, const unsigned char* p, const unsigned char* end,
                                  const unsigned char*& line) const {
    switch (path) {
#if KEL_AVX2
      case Simd::kAvx2: return avx2(p, end, line);
#endif
#if KEL_SSE2
      case Simd::kSse2: return sse2(p, end, line);
#endif
      default: return scalar(p, end, line);
    }
  }
};

// Counts each tag that state s ends, once for the line that begins at `at`
// in the log: a tag remembers the last line it counted.
void count_ends(const Automaton& a, uint32_t s, uint64_t at, std::vector<uint64_t>& last,
                std::vector<int64_t>& counts) {
  for (uint32_t t = a.states[s].out; t != kNone; t = a.links[t])
    if (last[t] != at) {
      last[t] = at;
      ++counts[t];
    }
}

// The walk over the log: the skipper passes every LF but for one that ends
// a walk of the automaton, since an LF takes it back to its start, and it
// tells where the last one it passed is, so that a match's line is found
// only when there is a match.
void walk(const Automaton& a, DosInput& log, std::vector<int64_t>& counts) {
  const Skipper skip(a);
  const Simd path = simd();
  std::vector<uint64_t> last(counts.size(), std::numeric_limits<uint64_t>::max());
  const Automaton::State* const states = a.states.data();
  uint64_t block_at = 0, line_begin = 0;
  uint32_t s = 0;
  log.keep_crs = true;  // a CR keeps the state: the automaton drops it itself
  while (fill(log, 0)) {
    const unsigned char* const data = reinterpret_cast<const unsigned char*>(log.data);
    const unsigned char* const end = data + log.len;
    const unsigned char* p = data;
    const unsigned char* line = nullptr;  // follows the block's last LF so far
    while (p != end) {
      if (s == 0) {
        if (p != data && p[-1] == '\n') line = p;
        if ((p = skip(path, p, end, line)) == end) break;
      }
      const unsigned char c = *p++;
      // A CR keeps the state, and the tags it ends in the same line.
      if (c == '\r') continue;
      s = a.step(s, c);
      if (states[s].out == kNone) continue;
      count_ends(a, s, line ? block_at + (line - data) : line_begin, last, counts);
    }
    if (s == 0 && end[-1] == '\n') line = end;
    block_at += log.len;
    if (line) line_begin = block_at - (end - line);
  }
  log.keep_crs = false;
}

}  // namespace

size_t TagBatch::cost(size_t nodes, size_t tags, size_t bytes) {
  // per node the trie's 8 bytes and the automaton's 17; per tag its end, its
  // link, its count and its last counted line; and the tags' bytes
  return nodes * (sizeof(Node) + sizeof(Automaton::State) + 1) + tags * 24 + bytes;
}

bool TagBatch::add(std::string_view tag) {
  // What the tag would add: the nodes that its prefix does not share.
  uint32_t node = 0;
  size_t depth = 0;
  while (depth < tag.size()) {
    const uint32_t next = child_of(trie, node, tag[depth]);
    if (next == kNoSibling) break;
    node = next;
    ++depth;
  }
  const size_t nodes = trie.size() + (tag.size() - depth);
  if (nodes >= kNoSibling || cost(nodes, size() + 1, text.size() + tag.size()) > budget)
    return false;
  for (; depth < tag.size(); ++depth) {
    const uint32_t fresh = static_cast<uint32_t>(trie.size());
    trie.push_back({kNoSibling, trie[node].child << 8 | static_cast<unsigned char>(tag[depth])});
    trie[node].child = fresh;
    node = fresh;
  }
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
  trie.assign(1, {kNoSibling, kNoSibling << 8});
}

void TagBatch::count(DosInput& log, std::vector<int64_t>& counts) {
  {
    // The node where each tag ends, to weigh the children by.
    std::vector<uint32_t> ends_at(size());
    for (size_t t = 0; t < size(); ++t) {
      uint32_t node = 0;
      for (unsigned char c : tag(t)) node = child_of(trie, node, c);
      ends_at[t] = node;
    }
    order_children(trie, ends_at);
  }
  Automaton a;
  lay_out(trie, a);
  link_failures(a);
  link_outputs(text, ends, a);
  counts.assign(size(), 0);
  walk(a, log, counts);
}

}  // namespace kel
