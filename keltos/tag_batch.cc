#include "tag_batch.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <limits>

#include "simd.h"

namespace kel {

namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// Byte classes of the automaton: class 0 holds every byte that occurs in no
// tag. CR keeps the state, which drops it wherever it stands; LF goes back
// to the start. A class for each byte that tags hold makes up to 256 classes, more
// than a byte can count, and 257 should a tag hold a Ctrl-Z.
using ByteClass = uint16_t;
constexpr ByteClass kCr = 1, kLf = 2, kFirstTagClass = 3;

// The state numbers are 16 bits wide, which halves the table.
constexpr size_t kMaxStates = std::numeric_limits<uint16_t>::max();

unsigned width_shift(size_t classes) {
  unsigned shift = 0;
  while ((size_t{1} << shift) < classes) ++shift;
  return shift;
}

// Finds where the automaton must next take over from its start state: a
// byte that begins a tag, unless the pair of it and the byte after it ends
// no tag and leaves the automaton where the second byte alone would, so
// that the walk may as well begin there. Most bytes of a log begin no tag,
// and the pairs drop most of the rest: each stop costs a mispredicted branch
// or two, which is most of what counting costs. The vector paths pick out
// the pairs to look up 16 bytes at a time (SSE2: a first byte and a second
// byte within the ranges of their kind, or a CR, which keeps the state) or
// 32 (AVX2, by buckets of first bytes); the pair table gives the answer.
struct Skipper {
  bool first[256] = {};     // the bytes that begin a tag
  std::bitset<1 << 16> pair;  // (a << 8 | b): a then b may begin a match
  unsigned char lo1 = 255, hi1 = 0, lo2 = 255, hi2 = 0;

  bool pair_goes_on(unsigned a, unsigned b) const { return pair[a << 8 | b]; }
  bool pair_goes_on(const unsigned char* p) const { return pair_goes_on(p[0], p[1]); }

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

  // The candidate p[i], with line set from the LFs in front of it, bit j of
  // lfs telling whether p[j] is one.
  static const unsigned char* found(const unsigned char* p, unsigned i, unsigned lfs,
                                    const unsigned char*& line) {
    if (const unsigned before = lfs & ((1u << i) - 1)) line = p + 32 - __builtin_clz(before);
    return p + i;
  }

#if KEL_SSE2
  const unsigned char* sse2(const unsigned char* p, const unsigned char* end,
                            const unsigned char*& line) const {
    const __m128i low1 = _mm_set1_epi8(static_cast<char>(lo1));
    const __m128i span1 = _mm_set1_epi8(static_cast<char>(hi1 - lo1));
    const __m128i low2 = _mm_set1_epi8(static_cast<char>(lo2));
    const __m128i span2 = _mm_set1_epi8(static_cast<char>(hi2 - lo2));
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; end - p >= 17; p += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      const __m128i off1 = _mm_sub_epi8(a, low1), off2 = _mm_sub_epi8(b, low2);
      const __m128i in1 = _mm_cmpeq_epi8(_mm_min_epu8(off1, span1), off1);
      const __m128i in2 = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(off2, span2), off2),
                                       _mm_cmpeq_epi8(b, cr));
      const unsigned lfs = _mm_movemask_epi8(_mm_cmpeq_epi8(a, lf));
      for (unsigned mask = _mm_movemask_epi8(_mm_and_si128(in1, in2)); mask;
           mask &= mask - 1) {
        const unsigned i = __builtin_ctz(mask);
        if (first[p[i]] && pair_goes_on(p + i)) return found(p, i, lfs, line);
      }
      if (lfs) line = p + 32 - __builtin_clz(lfs);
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
        if (b != '\r' && pair_goes_on(a, b)) {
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
        if (pair_goes_on(p + i)) return found(p, i, lfs, line);
      }
      if (lfs) line = p + 32 - __builtin_clz(lfs);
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

uint32_t child_of(const std::vector<TagBatch::Node>& trie, uint32_t node,
                  unsigned char byte) {
  for (uint32_t c = trie[node].first_child; c != kNone; c = trie[c].next_sibling)
    if (trie[c].byte == byte) return c;
  return kNone;
}

}  // namespace

size_t TagBatch::cost(size_t nodes, size_t kinds, size_t tags,
                      size_t bytes) const {
  const size_t width = size_t{1} << width_shift(kFirstTagClass + kinds);
  // the table with the line-start state; the trie, and per node nine
  // numbers of the automaton's making; per tag its end, node, place in the
  // lists, count and last counted line; and the tags' bytes
  return (nodes + 1) * width * sizeof(uint16_t) +
         nodes * (sizeof(Node) + 9 * sizeof(uint32_t)) + tags * 32 + bytes;
}

bool TagBatch::add(std::string_view tag) {
  // What the tag would add: nodes that its prefix does not share, and bytes
  // that no tag holds yet.
  uint32_t node = 0;
  size_t depth = 0;
  while (depth < tag.size()) {
    uint32_t next = child_of(trie, node, tag[depth]);
    if (next == kNone) break;
    node = next;
    ++depth;
  }
  bool seen[256] = {};
  size_t new_kinds = 0;
  for (unsigned char c : tag)
    if (!used[c] && !seen[c]) {
      seen[c] = true;
      ++new_kinds;
    }
  const size_t nodes = trie.size() + (tag.size() - depth);
  if (nodes + 1 > kMaxStates ||
      cost(nodes, byte_kinds + new_kinds, size() + 1, text.size() + tag.size()) >
          budget)
    return false;

  for (; depth < tag.size(); ++depth) {
    uint32_t fresh = static_cast<uint32_t>(trie.size());
    trie.push_back({kNone, trie[node].first_child,
                    static_cast<unsigned char>(tag[depth])});
    trie[node].first_child = fresh;
    node = fresh;
  }
  for (unsigned char c : tag)
    if (!used[c]) {
      used[c] = true;
      ++byte_kinds;
    }
  text.append(tag);
  ends.push_back(text.size());
  tag_node.push_back(node);
  return true;
}

std::string_view TagBatch::tag(size_t i) const {
  size_t begin = i == 0 ? 0 : ends[i - 1];
  return std::string_view(text).substr(begin, ends[i] - begin);
}

void TagBatch::clear() {
  text.clear();
  ends.clear();
  tag_node.clear();
  trie.assign(1, {kNone, kNone, 0});
  memset(used, 0, sizeof used);
  byte_kinds = 0;
}

void TagBatch::count(DosInput& log, std::vector<int64_t>& counts) {
  const size_t n = trie.size();
  counts.assign(size(), 0);

  ByteClass cls[256] = {};
  cls[uint8_t{'\r'}] = kCr;
  cls[uint8_t{'\n'}] = kLf;
  size_t classes = kFirstTagClass;
  for (int c = 0; c < 256; ++c)
    if (used[c]) cls[c] = static_cast<ByteClass>(classes++);
  const unsigned shift = width_shift(classes);

  // Breadth-first order and failure links: the longest proper suffix of a
  // node's text that is a node too.
  std::vector<uint32_t> order;
  order.reserve(n);
  std::vector<uint32_t> fail(n, 0);
  order.push_back(0);
  for (size_t i = 0; i < order.size(); ++i) {
    const uint32_t u = order[i];
    for (uint32_t v = trie[u].first_child; v != kNone; v = trie[v].next_sibling) {
      order.push_back(v);
      if (u == 0) continue;
      for (uint32_t f = fail[u];; f = fail[f]) {
        uint32_t c = child_of(trie, f, trie[v].byte);
        if (c != kNone) {
          fail[v] = c;
          break;
        }
        if (f == 0) break;
      }
    }
  }

  // The tags that end at each node, and the nearest suffix node where one
  // ends.
  std::vector<uint32_t> own_start(n + 1, 0), own(size());
  for (uint32_t node : tag_node) ++own_start[node + 1];
  for (size_t i = 0; i < n; ++i) own_start[i + 1] += own_start[i];
  {
    std::vector<uint32_t> fill_at(own_start.begin(), own_start.end() - 1);
    for (size_t t = 0; t < size(); ++t) own[fill_at[tag_node[t]]++] = t;
  }
  auto has_own = [&](uint32_t v) { return own_start[v + 1] > own_start[v]; };
  std::vector<uint32_t> out_link(n, kNone);
  for (uint32_t v : order) {
    if (v == 0) continue;
    uint32_t f = fail[v];
    out_link[v] = f != 0 && has_own(f) ? f : out_link[f];
  }

  // Numbers that put the states where a tag ends behind all others: one
  // comparison a byte then tells whether there is work. The start state is 0.
  std::vector<uint32_t> id(n);
  std::vector<uint32_t> special_node;  // the node of each special state
  uint32_t next_id = 0;
  for (uint32_t v : order)
    if (!has_own(v) && out_link[v] == kNone) id[v] = next_id++;
  const uint32_t first_special = next_id;
  for (uint32_t v : order)
    if (has_own(v) || out_link[v] != kNone) {
      id[v] = next_id++;
      special_node.push_back(v);
    }

  // An LF goes back to the start: which line a match is in is found only
  // when there is a match, from the last LF before it.
  std::vector<uint16_t> table(size_t{next_id} << shift, 0);
  auto row = [&](uint32_t state) { return table.data() + (size_t{state} << shift); };
  for (uint32_t u : order) {
    uint16_t* r = row(id[u]);
    if (u != 0) memcpy(r, row(id[fail[u]]), sizeof(uint16_t) << shift);
    for (uint32_t v = trie[u].first_child; v != kNone; v = trie[v].next_sibling)
      r[cls[trie[v].byte]] = static_cast<uint16_t>(id[v]);
    r[kCr] = static_cast<uint16_t>(id[u]);
    r[kLf] = 0;
  }
  const uint16_t* const t = table.data();

  // A walk mostly follows one tag's bytes, and the table is too big for the
  // fastest cache: each step would wait for the last. So each state also
  // names the byte most likely to come next (the one child, or the one
  // with most tags below it) and where the table sends it, in an array
  // small enough to stay in that cache; a step takes the table only where
  // the log leaves that byte. The likely byte of a state without children is
  // none (256).
  struct Likely {
    uint16_t byte, next;
  };
  std::vector<Likely> likely(next_id, Likely{256, 0});
  {
    std::vector<uint32_t> below(n, 0);  // the tags that end at or under a node
    for (size_t i = order.size(); i-- > 0;) {
      const uint32_t v = order[i];
      below[v] += own_start[v + 1] - own_start[v];
      for (uint32_t c = trie[v].first_child; c != kNone; c = trie[c].next_sibling)
        below[v] += below[c];
    }
    for (uint32_t u : order) {
      uint32_t best = kNone;
      for (uint32_t c = trie[u].first_child; c != kNone; c = trie[c].next_sibling)
        if (best == kNone || below[c] > below[best]) best = c;
      if (best == kNone) continue;
      const unsigned char b = trie[best].byte;
      likely[id[u]] = {b, t[(size_t{id[u]} << shift) | cls[b]]};
    }
  }
  const Likely* const hint = likely.data();

  Skipper skip;
  for (int a = 0; a < 256; ++a) {
    const uint32_t s1 = t[cls[a]];
    if (s1 == 0) continue;
    skip.first[a] = true;
    skip.lo1 = std::min(skip.lo1, static_cast<unsigned char>(a));
    skip.hi1 = std::max(skip.hi1, static_cast<unsigned char>(a));
    // A pair that leaves the automaton where b alone would have put it, and
    // ends no tag at a, is passed over at a: a CR keeps the state.
    for (int b = 0; b < 256; ++b) {
      if (s1 < first_special && t[(s1 << shift) | cls[b]] == t[cls[b]]) continue;
      const unsigned i = unsigned(a) << 8 | unsigned(b);
      skip.pair[i] = true;
      if (b != '\r') {
        skip.lo2 = std::min(skip.lo2, static_cast<unsigned char>(b));
        skip.hi2 = std::max(skip.hi2, static_cast<unsigned char>(b));
      }
    }
  }
  if (skip.lo2 > skip.hi2) skip.lo2 = skip.hi2 = '\r';
  const Simd path = simd();
#if KEL_AVX2
  if (path == Simd::kAvx2) skip.make_buckets();
#endif

  // Each tag counts a line once: it remembers the last line it counted, by
  // where in the log that line begins. The skipper passes every LF but for
  // one that ends a walk of the automaton, since an LF takes it back to its
  // start; it tells where the last one it passed is.
  std::vector<uint64_t> last(size(), std::numeric_limits<uint64_t>::max());
  // Most states where a tag ends end that tag alone: they name it here,
  // the others kNone.
  std::vector<uint32_t> only_tag(special_node.size(), kNone);
  for (size_t i = 0; i < special_node.size(); ++i) {
    const uint32_t v = special_node[i];
    if (out_link[v] == kNone && own_start[v + 1] - own_start[v] == 1)
      only_tag[i] = own[own_start[v]];
  }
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
      const unsigned c = *p++;
      uint32_t next;
      if (c == hint[s].byte)
        next = hint[s].next;
      else
        next = t[(s << shift) | cls[c]];
      // A state that stays, on a CR or on a byte that leads back to it, ends
      // the same tags in the same line again.
      if (next < first_special || next == s) {
        s = next;
        continue;
      }
      s = next;
      const uint64_t at = line ? block_at + (line - data) : line_begin;
      if (const uint32_t k = only_tag[s - first_special]; k != kNone) {
        if (last[k] != at) {
          last[k] = at;
          ++counts[k];
        }
        continue;
      }
      const uint32_t v = special_node[s - first_special];
      for (uint32_t x = has_own(v) ? v : out_link[v]; x != kNone; x = out_link[x])
        for (uint32_t k = own_start[x]; k < own_start[x + 1]; ++k)
          if (last[own[k]] != at) {
            last[own[k]] = at;
            ++counts[own[k]];
          }
    }
    if (s == 0 && end[-1] == '\n') line = end;
    block_at += log.len;
    if (line) line_begin = block_at - (end - line);
  }
  log.keep_crs = false;
}

}  // namespace kel
