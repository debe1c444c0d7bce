#include "tag_batch.h"

#include <algorithm>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kel {

namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

// Byte classes of the automaton: class 0 holds every byte that occurs in no
// tag. CR keeps the state, which drops it wherever it stands; LF ends the
// line. A class for each byte that tags hold makes up to 256 classes, more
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

// Finds the next byte that moves the automaton from its start state. The
// vector path looks at 16 bytes at a time for LF and for the range of bytes
// that begin a tag, and leaves the exact test to the table.
struct Skipper {
  explicit Skipper(const bool (&moves)[256]) : moves(moves) {
    for (int c = 255; c >= 0; --c)
      if (moves[c] && c != '\n') lo = static_cast<unsigned char>(c);
    for (int c = 0; c < 256; ++c)
      if (moves[c] && c != '\n') hi = static_cast<unsigned char>(c);
    if (lo > hi) lo = hi = '\n';
  }

  const unsigned char* operator()(const unsigned char* p,
                                  const unsigned char* end) const {
#ifdef __SSE2__
    const __m128i low = _mm_set1_epi8(static_cast<char>(lo));
    const __m128i span = _mm_set1_epi8(static_cast<char>(hi - lo));
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i off = _mm_sub_epi8(v, low);
      __m128i in_range = _mm_cmpeq_epi8(_mm_min_epu8(off, span), off);
      int mask = _mm_movemask_epi8(_mm_or_si128(in_range, _mm_cmpeq_epi8(v, lf)));
      for (; mask; mask &= mask - 1) {
        const unsigned char* at = p + __builtin_ctz(mask);
        if (moves[*at]) return at;
      }
      p += 16;
    }
#else
    while (end - p >= 4 && !(moves[p[0]] | moves[p[1]] | moves[p[2]] | moves[p[3]]))
      p += 4;
#endif
    while (p != end && !moves[*p]) ++p;
    return p;
  }

  const bool (&moves)[256];
  unsigned char lo = 255, hi = 0;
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
  // the table with the line-start state; the trie, and per node six numbers
  // of the automaton's making; per tag its end, node, place in the lists,
  // count and last counted line; and the tags' bytes
  return (nodes + 1) * width * sizeof(uint16_t) +
         nodes * (sizeof(Node) + 6 * sizeof(uint32_t)) + tags * 32 + bytes;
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

  // Numbers that put the states where something happens, the line start and
  // the states where a tag ends, behind all others: one comparison a byte
  // then tells whether there is work.
  std::vector<uint32_t> id(n);
  std::vector<uint32_t> special_node;  // the node of each special state
  uint32_t next_id = 0;
  for (uint32_t v : order)
    if (!has_own(v) && out_link[v] == kNone) id[v] = next_id++;
  const uint32_t line_start = next_id++;
  special_node.push_back(kNone);
  for (uint32_t v : order)
    if (has_own(v) || out_link[v] != kNone) {
      id[v] = next_id++;
      special_node.push_back(v);
    }

  std::vector<uint16_t> table(size_t{next_id} << shift, 0);
  auto row = [&](uint32_t state) { return table.data() + (size_t{state} << shift); };
  for (uint32_t u : order) {
    uint16_t* r = row(id[u]);
    if (u != 0) memcpy(r, row(id[fail[u]]), sizeof(uint16_t) << shift);
    for (uint32_t v = trie[u].first_child; v != kNone; v = trie[v].next_sibling)
      r[cls[trie[v].byte]] = static_cast<uint16_t>(id[v]);
    r[kCr] = static_cast<uint16_t>(id[u]);
    r[kLf] = static_cast<uint16_t>(line_start);
  }
  uint16_t* start_row = row(line_start);
  memcpy(start_row, row(id[0]), sizeof(uint16_t) << shift);
  start_row[kCr] = start_row[kLf] = static_cast<uint16_t>(line_start);

  // Most bytes of a log leave the automaton at its start: they begin no tag.
  // Those are skipped without the table, with no wait for the state.
  bool moves[256];
  for (int c = 0; c < 256; ++c) moves[c] = row(id[0])[cls[c]] != id[0];
  const Skipper skip(moves);

  // Each tag counts a line once: it remembers the last line it counted.
  std::vector<uint64_t> last(size(), std::numeric_limits<uint64_t>::max());
  uint64_t line = 0;
  uint32_t s = 0;
  const uint16_t* const t = table.data();
  log.keep_crs = true;  // a CR keeps the state: the automaton drops it itself
  while (fill(log, 0)) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(log.data);
    const unsigned char* const end = p + log.len;
    while (p != end) {
      if (s == 0 && (p = skip(p, end)) == end) break;
      s = t[(s << shift) | cls[*p++]];
      if (s < line_start) continue;
      if (s == line_start) {
        ++line;
        s = 0;  // the line start goes on as the start state does
        continue;
      }
      uint32_t v = special_node[s - line_start];
      for (uint32_t x = has_own(v) ? v : out_link[v]; x != kNone; x = out_link[x])
        for (uint32_t k = own_start[x]; k < own_start[x + 1]; ++k)
          if (last[own[k]] != line) {
            last[own[k]] = line;
            ++counts[own[k]];
          }
    }
  }
  log.keep_crs = false;
}

}  // namespace kel
