#include "kelfeed.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "console.h"
#include "dos_text.h"
#include "held.h"
#include "layout.h"
#include "messages.h"
#include "platform.h"
#include "run.h"

namespace kel::feed {

namespace {

// Standard output is data, so every message goes to standard error, and each
// ends with a line end: it may stand among a script's other messages.
constexpr char kUsage[] =
    KEL_USAGE_START "KELFEED <pattern> <log_file >toss_lines\n"
    "\xFE         KELFEED -a <Config_File >keyed_Config_File\n"
    "\xFE <pattern> is text with {tag} and an optional {count}, such as\n"
    "\xFE \"Area {tag} -- {count} messages\"; a blank matches blanks and tabs.\n";
constexpr char kBadPattern[] = "\xFE The pattern %s.\n";
constexpr char kReadInput[] = "\xFE Unable to read standard input, Aborting.\n";
constexpr char kWriteOutput[] = "\xFE Unable to write standard output, Aborting.\n";
constexpr char kWriteSpool[] = "\xFE Unable to write a temporary file, Aborting.\n";
constexpr char kReadSpool[] = "\xFE Unable to read a temporary file, Aborting.\n";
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

bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

[[noreturn]] void fail_at(const char* format, uint64_t line) {
  fail(format, std::to_string(line).c_str());
}

void warn_at(const char* format, uint64_t line) {
  print_message(stderr, format, std::to_string(line).c_str());
}

// The matched lines of a run, kept until all of the input has been read and
// checked, so that a run that fails, on a faulty area-list line or a read
// error, writes nothing. They are held as records, a count in 4 bytes, a
// length byte and the tag: in memory up to a block, as after any normal
// toss, and beyond that in an unnamed temporary file.
class Spool {
 public:
  Spool() {
    // The scratch file goes to the system's temporary folder: kelfeed's
    // input and output are pipes and have no folder.
    std::error_code ignored;
    beside_ = (std::filesystem::temp_directory_path(ignored) / "kelfeed").string();
    held_.beside = beside_.c_str();
    held_.write_failure = kWriteSpool;
    held_.read_failure = kReadSpool;
  }

  void add(std::string_view tag, int64_t count) {
    char record[5 + kMaxTag];
    const uint32_t n = static_cast<uint32_t>(count);
    for (int i = 0; i < 4; ++i) record[i] = static_cast<char>(n >> (8 * i));
    record[4] = static_cast<char>(tag.size());
    memcpy(record + 5, tag.data(), tag.size());
    held_.append(record, 5 + tag.size());
  }

  // Calls each(tag, count) for every record, in the order they came.
  template <typename Each>
  void replay(Each each) {
    // A record that a block cuts goes on at the front of the next one.
    size_t kept = 0;
    for (int64_t at = 0; at < held_.size();) {
      const size_t got = held_.read(at, block_ + kept, sizeof block_ - kept);
      at += static_cast<int64_t>(got);
      const size_t n = kept + got;
      size_t done = 0;
      while (done + 5 <= n && done + 5 + static_cast<unsigned char>(block_[done + 4]) <= n) {
        uint32_t count = 0;
        for (int i = 0; i < 4; ++i)
          count |= uint32_t{static_cast<unsigned char>(block_[done + i])} << (8 * i);
        const size_t len = static_cast<unsigned char>(block_[done + 4]);
        each(std::string_view(block_ + done + 5, len), static_cast<int64_t>(count));
        done += 5 + len;
      }
      kept = n - done;
      memmove(block_, block_ + done, kept);
    }
  }

 private:
  std::string beside_;
  HeldBytes held_;
  char block_[kBlockSize];
};

DosInput input;
DosOutput output;
Spool spool;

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

void spool_log(const Pattern& pattern) {
  LineMatcher matcher(pattern);
  Match m;
  uint64_t line = 0;
  each_line(input, [&](const char* p, size_t n) { matcher.feed(p, n); },
            [&] {
              ++line;
              if (!matcher.end_line(m)) return;
              if (m.count_too_big)
                warn_at(kLogCount, line);
              else if (m.tag_too_long)
                warn_at(kLogLong, line);
              else if (check_tag(m.tag) != TagCheck::kGood)
                warn_at(kLogByte, line);
              else if (m.count > 0)
                spool.add(m.tag, m.count);
            });
}

void spool_area_list() {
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
        spool.add(tag, 1);
        tag.clear();
      });
}

void write_keys() {
  spool.replay([](std::string_view tag, int64_t count) {
    const std::string line = key_of(tag) + "\r\n";
    for (int64_t i = 0; i < count; ++i) output.put_raw(line.data(), line.size());
  });
  output.flush();
}

int usage_error(const char* reason) {
  if (reason) print_message(stderr, kBadPattern, reason);
  print_message(stderr, kUsage, "");
  return kUsageStatus;
}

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
    : pattern_(pattern), seen_(2 * (pattern.pieces.size() + 1), 0) {}

bool LineMatcher::is_run_byte(size_t piece, unsigned char c) const {
  if (is_blank(c)) return false;
  const auto& pieces = pattern_.pieces;
  return !(piece + 1 < pieces.size() && pieces[piece + 1].kind == Piece::kByte &&
           c == static_cast<unsigned char>(pieces[piece + 1].byte));
}

LineMatcher::Step LineMatcher::step(Attempt& a, unsigned char c) const {
  const auto& pieces = pattern_.pieces;
  for (;;) {
    const Piece& piece = pieces[a.at];
    const bool last = a.at + 1 == pieces.size();
    switch (piece.kind) {
      case Piece::kByte:
        if (c != static_cast<unsigned char>(piece.byte)) return Step::kDead;
        ++a.at;
        return last ? Step::kDone : Step::kAlive;
      case Piece::kBlanks:
        if (is_blank(c)) {
          if (last) return Step::kDone;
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
    if (last) return Step::kDone;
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
    // A tag, count or field that ends the pattern ends with the line too.
    const auto& pieces = pattern_.pieces;
    for (size_t r = 0; r < live_; ++r) {
      Attempt& a = attempts_[r];
      if (a.inside && a.at + 1 == pieces.size() &&
          pieces[a.at].kind != Piece::kBlanks) {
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

TagCheck check_tag(std::string_view tag) {
  if (tag.empty()) return TagCheck::kEmpty;
  if (tag.size() > kMaxTag) return TagCheck::kTooLong;
  for (unsigned char c : tag)
    if (c < 0x20 || c == ' ' || c == kKeyClose) return TagCheck::kBadByte;
  return TagCheck::kGood;
}

std::string key_of(std::string_view tag) {
  // keltos shows the first 15 bytes of the key, which are the tag's name
  // field. A key holds kKeyClose twice, so a key inside another key's line
  // must cover the same two: then the lengths between them are equal, and
  // so are the padded tags in front of them.
  std::string key(tag);
  if (key.size() < kNameWidth) key.append(kNameWidth - key.size(), ' ');
  key += kKeyClose;
  key += std::to_string(tag.size());
  key += kKeyClose;
  return key;
}

int kelfeed_main(int argc, char** argv) {
  Cleanups cleanups;
  begin_run(cleanups);
  messages_to(stderr);
  if (argc == 2 && strcmp(argv[1], "--help") == 0) {
    put_console(kUsage);
    flush_console();
    return 0;
  }
  if (argc != 2) return usage_error(nullptr);
  const bool area_list = strcmp(argv[1], "-a") == 0;
  Pattern pattern;
  if (!area_list) {
    std::string reason = parse_pattern(argv[1], pattern);
    if (!reason.empty()) return usage_error(reason.c_str());
  }
  open_standard_streams();
  if (area_list)
    spool_area_list();
  else
    spool_log(pattern);
  write_keys();
  return 0;
}

}  // namespace kel::feed
