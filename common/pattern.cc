#include "pattern.h"

#include <cstring>
#include <utility>

#include "simd.h"
#include "text.h"

namespace kel {

namespace {

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string parse_pattern(std::string_view text, Pattern& pattern, bool need_tag) {
  pattern = Pattern();
  if (text.size() > kMaxPattern) return "is longer than 1024 bytes";
  bool has_tag = false;
  auto& pieces = pattern.pieces;
  size_t from = 0;
  if (!text.empty() && text[0] == '^') {
    pattern.anchored = true;
    from = 1;
  }
  // Text that a message brings into the tosser's line can follow the
  // tosser's own words, so only a pattern that must reach the line's end
  // leaves such a line out.
  if (text.size() > from && text.back() == '$') {
    pattern.anchored_end = true;
    text.remove_suffix(1);
  }
  for (size_t i = from; i < text.size(); ++i) {
    const unsigned char c = text[i];
    const std::string_view rest = text.substr(i);
    if (c == '{') {
      if (rest.substr(0, 5) == "{tag}") {
        if (has_tag) return "has two {tag} fields";
        has_tag = true;
        pieces.push_back({Piece::kTag});
        i += 4;
      } else if (rest.substr(0, 7) == "{count}") {
        if (pattern.has_count) return "has two {count} fields";
        pattern.has_count = true;
        pieces.push_back({Piece::kCount});
        i += 6;
      } else if (rest.substr(0, 7) == "{field}") {
        pieces.push_back({Piece::kField});
        i += 6;
      } else {
        return "has a field other than {tag} and {count}";
      }
    } else if (is_blank(c)) {
      if (pieces.empty() || pieces.back().kind != Piece::kBlanks)
        pieces.push_back({Piece::kBlanks});
    } else if (c == '\n' || c == '\r' || c == kCtrlZ) {
      return "holds a byte that no line holds";
    } else {
      pieces.push_back({Piece::kByte, static_cast<char>(c)});
    }
  }
  if (!has_tag && need_tag) return "has no {tag} field";
  if (pieces.empty()) return "is empty";
  auto is_field = [](const Piece& p) {
    return p.kind == Piece::kTag || p.kind == Piece::kCount || p.kind == Piece::kField;
  };
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    const Piece& a = pieces[i];
    const Piece& b = pieces[i + 1];
    if (is_field(a) && is_field(b)) {
      if (a.kind == Piece::kField || b.kind == Piece::kField)
        return "needs text between {field} and another field";
      return "needs text between {tag} and {count}";
    }
    if (a.kind == Piece::kCount && b.kind == Piece::kByte && is_digit(b.byte))
      return "has a digit right after {count}";
  }
  return "";
}

LineMatcher::LineMatcher(const Pattern& pattern)
    : pattern_(pattern), seen_(2 * (pattern.pieces.size() + 1), 0) {
  const auto& pieces = pattern_.pieces;
  for (size_t i = 0; i < pieces.size(); ++i)
    stop_.push_back(i + 1 < pieces.size() && pieces[i + 1].kind == Piece::kByte
                        ? static_cast<unsigned char>(pieces[i + 1].byte)
                        : -1);
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    if (piece.kind == Piece::kByte && !ops_.empty() && ops_.back().kind == Piece::kByte &&
        ops_.back().piece + ops_.back().len == i) {
      ++ops_.back().len;
    } else {
      ops_.push_back({piece.kind, static_cast<uint32_t>(i),
                      static_cast<uint32_t>(literals_.size()), piece.kind == Piece::kByte});
    }
    if (piece.kind == Piece::kByte) literals_.push_back(piece.byte);
  }
}

bool LineMatcher::is_run_byte(size_t piece, unsigned char c) const {
  return !is_blank(c) && c != stop_[piece];
}

LineMatcher::Step LineMatcher::step(Attempt& a, unsigned char c) const {
  const auto& pieces = pattern_.pieces;
  // A match that had to end the line did not.
  if (a.at == pieces.size()) return Step::kDead;
  for (;;) {
    const Piece& piece = pieces[a.at];
    const bool last = a.at + 1 == pieces.size();
    switch (piece.kind) {
      case Piece::kByte:
        if (c != static_cast<unsigned char>(piece.byte)) return Step::kDead;
        ++a.at;
        return last && !pattern_.anchored_end ? Step::kDone : Step::kAlive;
      case Piece::kBlanks:
        if (is_blank(c)) {
          if (last && !pattern_.anchored_end) return Step::kDone;
          a.inside = true;
          return Step::kAlive;
        }
        break;
      case Piece::kTag:
        if (is_run_byte(a.at, c)) {
          if (a.match.tag.size() < kMaxTag)
            a.match.tag.push_back(static_cast<char>(c));
          else
            a.match.tag_too_long = true;
          a.inside = true;
          return Step::kAlive;
        }
        break;
      case Piece::kField:
        if (is_run_byte(a.at, c)) {
          a.inside = true;
          return Step::kAlive;
        }
        break;
      case Piece::kCount:
        if (is_digit(c)) {
          if (!a.match.count_too_big) {
            a.match.count = a.match.count * 10 + (c - '0');
            a.match.count_too_big = a.match.count > kMaxCount;
          }
          a.inside = true;
          return Step::kAlive;
        }
        break;
    }
    // A run has ended at c; the next piece takes c.
    if (!a.inside) return Step::kDead;
    a.inside = false;
    if (last) return pattern_.anchored_end ? Step::kDead : Step::kDone;
    ++a.at;
  }
}

void LineMatcher::feed(const char* p, size_t n) {
  const auto& pieces = pattern_.pieces;
  const char* const end = p + n;
  while (p < end && !decided_) {
    if (live_ == 0 && !found_ && !pattern_.anchored && pieces.front().kind == Piece::kByte) {
      // Nothing is under way: only the pattern's first byte can begin.
      const void* at = memchr(p, pieces.front().byte, end - p);
      const char* next = at ? static_cast<const char*>(at) : end;
      offset_ += next - p;
      p = next;
      if (p == end) break;
    }
    const unsigned char c = *p++;
    if (!found_ && (!pattern_.anchored || offset_ == 0) &&
        (pieces.front().kind != Piece::kByte ||
         c == static_cast<unsigned char>(pieces.front().byte))) {
      // An attempt that starts here is the latest, so the list stays in
      // order of start.
      if (live_ == attempts_.size()) attempts_.emplace_back();
      Attempt& a = attempts_[live_++];
      a.start = offset_;
      a.at = 0;
      a.inside = false;
      a.match.tag.clear();
      a.match.tag_too_long = false;
      a.match.count = pattern_.has_count ? 0 : 1;
      a.match.count_too_big = false;
    }
    size_t kept = 0;
    for (size_t r = 0; r < live_; ++r) {
      Attempt& a = attempts_[r];
      const Step s = step(a, c);
      if (s == Step::kDead) continue;
      if (s == Step::kDone) {
        // It began before every attempt behind it, and after every one in
        // front of it, which may still match further left.
        std::swap(best_, a);
        found_ = true;
        break;
      }
      // Two attempts in one state go on alike from here; the earlier wins.
      char& seen = seen_[2 * a.at + a.inside];
      if (seen) continue;
      seen = 1;
      if (kept != r) std::swap(attempts_[kept], a);
      ++kept;
    }
    live_ = kept;
    for (size_t i = 0; i < live_; ++i)
      seen_[2 * attempts_[i].at + attempts_[i].inside] = 0;
    // An anchored pattern starts no attempt after the line's first byte, so
    // once its one attempt is over, the rest of the line cannot match.
    decided_ = (found_ || pattern_.anchored) && live_ == 0;
    ++offset_;
  }
  if (decided_) offset_ += end - p;
}

bool LineMatcher::end_line(Match& m) {
  if (!decided_) {
    // A tag, count or field that ends the pattern ends with the line too,
    // and so do blanks that must reach the line's end; an attempt past its
    // last piece waited for the end alone.
    const auto& pieces = pattern_.pieces;
    for (size_t r = 0; r < live_; ++r) {
      Attempt& a = attempts_[r];
      if (a.at == pieces.size() ||
          (a.inside && a.at + 1 == pieces.size() &&
           (pattern_.anchored_end || pieces[a.at].kind != Piece::kBlanks))) {
        std::swap(best_, a);
        found_ = true;
        break;
      }
    }
  }
  const bool matched = found_;
  if (matched) std::swap(m, best_.match);
  live_ = 0;
  found_ = decided_ = false;
  offset_ = 0;
  return matched;
}

const char* LineMatcher::run_end(size_t piece, const char* q, const char* end,
                                 const char* limit) const {
#if KEL_SSE2
  // 16 bytes at a time, while they are there to be read: a byte past the
  // line's end ends the run too.
  const __m128i blank = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
  const __m128i stop = _mm_set1_epi8(static_cast<char>(stop_[piece] < 0 ? ' ' : stop_[piece]));
  for (; q < end && limit - q >= 16; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    unsigned mask = _mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, tab)), _mm_cmpeq_epi8(v, stop)));
    if (end - q < 16) mask |= 1u << (end - q);
    if (mask) return q + __builtin_ctz(mask);
  }
#else
  (void)limit;
#endif
  while (q != end && is_run_byte(piece, *q)) ++q;
  return q;
}

bool LineMatcher::match_at(const char* at, const char* end, const char* limit, MatchView& m,
                           size_t& scanned) const {
  const Op* const ops = ops_.data();
  const size_t count = ops_.size();
  // The leading bytes are not compared again.
  const size_t first = ops[0].kind == Piece::kByte;
  const char* p = at + (first ? ops[0].len : 0);
  m.tag = {};
  m.tag_too_long = false;
  m.count = pattern_.has_count ? 0 : 1;
  m.count_too_big = false;
  bool matched = true;
  for (size_t i = first; i < count && matched; ++i) {
    const Op& op = ops[i];
    const char* q = p;
    switch (op.kind) {
      case Piece::kByte: {
        // A try that fails looks at the byte it fails on, the line's end
        // included.
        const char* const bytes = literals_.data() + op.lit;
        size_t k = 0;
        while (k < op.len && p + k != end && p[k] == bytes[k]) ++k;
        matched = k == op.len;
        q = p + k + !matched;
        break;
      }
      case Piece::kBlanks:
        // Blanks that end the pattern end it at the first one, unless the
        // line must end after them.
        matched = p != end && is_blank(*p);
        if (i + 1 == count && !pattern_.anchored_end) break;
        while (q != end && is_blank(*q)) ++q;
        break;
      case Piece::kTag:
      case Piece::kField:
        q = run_end(op.piece, p, end, limit);
        matched = q != p;
        if (op.kind == Piece::kTag) {
          const size_t n = static_cast<size_t>(q - p);
          m.tag = std::string_view(p, std::min(n, kMaxTag));
          m.tag_too_long = n > kMaxTag;
        }
        break;
      case Piece::kCount:
        for (; q != end && is_digit(*q); ++q)
          if (!m.count_too_big) {
            m.count = m.count * 10 + (*q - '0');
            m.count_too_big = m.count > kMaxCount;
          }
        matched = q != p;
        break;
    }
    p = q;
  }
  scanned = static_cast<size_t>(p - at);
  return matched && (!pattern_.anchored_end || p == end);
}

}  // namespace kel
