// Plain references for differential checks: what the readers, the tally,
// the summing and the match of a log line must produce, computed the slow
// and obvious way; and the tools' own texts, as they must print them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "pattern.h"

namespace kel_test {

// keltos's and kelsum's console begins with the banner; a wrong number of
// arguments gets the usage after it. kelsum's usage comes in two parts,
// which its 80-column screen shows on two rows.
inline const std::string kKeltosBanner =
    "\r\nKELTOS v1.02 - echo mail toss report bulletins, keltos " KEL_VERSION "\r\n"
    "Compiled on Mar-21-92.\r\n\r\n";
inline const std::string kKelsumBanner =
    "\r\nKELSUM v1.02 - daily echo mail summary bulletins, keltos " KEL_VERSION "\r\n"
    "Compiled on Mar-21-92.\r\n\r\n";
inline const std::string kKeltosUsage =
    "\xFE Useage: KELTOS <log_file_name> <ANSI_output_file> "
    "<ASCII_output_file> <Config_File>\r\n";
inline const std::string kKelsumUsage1 =
    "\xFE Useage: KELSUM <ASCII_OUTPUT_FILE_FROM_KEL-TOS> <KELSUM_ANSI_OUTPUT_FILE> ...";
inline const std::string kKelsumUsage2 =
    "          <KELSUM_ASCII_OUTPUT_FILE> <KELSUM_CONFIG_FILE>\r\n";
inline const std::string kKelfeedUsage =
    "\xFE Useage: KELFEED <pattern> [<pattern>...] <log_file >toss_lines\r\n"
    "\xFE         KELFEED -a <Config_File >keyed_Config_File\r\n"
    "\xFE <pattern> is text with {tag} and an optional {count}, such as\r\n"
    "\xFE \"Area {tag} -- {count} messages\"; a blank matches blanks and tabs.\r\n"
    "\xFE A line counts once, by the first <pattern> that matches it.\r\n";
// What kelday's usage begins with.
inline const std::string kKeldayUsage = "usage: kelday ";

// Bar 1 of a new bulletin's title block, from its first column: the tool's
// name and version.
inline const std::string kKeltosTitle = "         KELTOS  v 1.02";
inline const std::string kKelsumTitle = "          KELSUM v 1.02";
// The head of a section of the ASCII toss report at the fixed clock.
inline const std::string kAsciiSectionHead =
    "\r\n------------- [KEL-TOS] Thu Mar 05 09:05:03 1992\r\n\r\n";
// What an area line counts: in the toss bulletins, on the console of a
// toss, and in the daily bulletins.
inline const std::string kTossed = "message(s) tossed";
inline const std::string kTossedOnConsole = "messages tossed";
inline const std::string kReceived = "message(s) received yesterday";

// The end of the ASCII daily bulletin: its area lines, and the day's total
// of messages and of areas.
inline std::string daily_ascii_end(const std::string& area_lines, long long total, size_t areas) {
  return area_lines + "\r\n     The BBS received " + std::to_string(total) + " messages in " +
         std::to_string(areas) + " echo areas yesterday\r\n\r\n";
}

// The data as every reader of DOS text sees it: cut at the first Ctrl-Z,
// unless a Ctrl-Z is a byte like the others, with every CR dropped.
inline std::string dos_data(const std::string& bytes, bool ctrl_z_ends = true) {
  std::string data;
  for (char c : ctrl_z_ends ? bytes.substr(0, bytes.find('\x1A')) : bytes)
    if (c != '\r') data += c;
  return data;
}

inline std::vector<std::string> reference_lines(const std::string& bytes,
                                                bool ctrl_z_ends = true) {
  std::string data = dos_data(bytes, ctrl_z_ends);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string::npos) end = data.size();
    lines.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline bool reference_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline std::vector<std::string> reference_words(const std::string& bytes,
                                                bool ctrl_z_ends = true) {
  std::vector<std::string> words;
  std::string word;
  for (char c : dos_data(bytes, ctrl_z_ends) + " ") {
    if (!reference_space(c)) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

// The match of a line as the pattern's pieces define it, tried at every
// start from the first, or at the first alone when the pattern is anchored;
// a pattern anchored to the end must also end where the line ends. The tag
// is kept to its first kMaxTag bytes and the count stops once it is over
// kMaxCount, as the matcher keeps them.
inline bool reference_match(const kel::Pattern& p, const std::string& line, kel::Match& out) {
  using kel::Piece;
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const size_t starts = p.anchored ? std::min<size_t>(line.size(), 1) : line.size();
  for (size_t start = 0; start < starts; ++start) {
    size_t at = start;
    kel::Match m;
    m.count = p.has_count ? 0 : 1;
    bool ok = true;
    for (size_t i = 0; ok && i < p.pieces.size(); ++i) {
      const Piece& piece = p.pieces[i];
      const size_t from = at;
      switch (piece.kind) {
        case Piece::kByte:
          ok = at < line.size() && line[at++] == piece.byte;
          break;
        case Piece::kBlanks:
          while (at < line.size() && blank(line[at])) ++at;
          ok = at > from;
          break;
        case Piece::kTag:
        case Piece::kField: {
          const bool stop = i + 1 < p.pieces.size() && p.pieces[i + 1].kind == Piece::kByte;
          while (at < line.size() && !blank(line[at]) &&
                 !(stop && line[at] == p.pieces[i + 1].byte))
            ++at;
          if (piece.kind == Piece::kTag) {
            m.tag = line.substr(from, std::min(at - from, kel::kMaxTag));
            m.tag_too_long = at - from > kel::kMaxTag;
          }
          ok = at > from;
          break;
        }
        case Piece::kCount:
          for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at)
            if (!m.count_too_big) {
              m.count = m.count * 10 + (line[at] - '0');
              m.count_too_big = m.count > kel::kMaxCount;
            }
          ok = at > from;
          break;
      }
    }
    if (ok && (!p.anchored_end || at == line.size())) {
      out = m;
      return true;
    }
  }
  return false;
}

// The match of the first of patterns that matches the line.
inline bool reference_first_match(const std::vector<kel::Pattern>& patterns,
                                  const std::string& line, kel::Match& out) {
  for (const kel::Pattern& p : patterns)
    if (reference_match(p, line, out)) return true;
  return false;
}

// Lines of the log that contain tag.
inline int64_t reference_count(const std::string& log, const std::string& tag) {
  int64_t count = 0;
  for (const auto& line : reference_lines(log))
    if (line.find(tag) != std::string::npos) ++count;
  return count;
}

inline int64_t reference_add(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b)
    return std::numeric_limits<int64_t>::max();
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b)
    return std::numeric_limits<int64_t>::min();
  return a + b;
}

// What a count word adds: the number behind its "(", read as atoi reads it,
// held to the 64-bit range.
inline int64_t reference_count_word(const std::string& word) {
  if (word.empty() || word[0] != '(') return 0;
  size_t i = 1;
  bool negative = false;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
  int64_t value = 0;
  for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; ++i) {
    int digit = word[i] - '0';
    int64_t limit = std::numeric_limits<int64_t>::max();
    if (negative) {
      value = value < (std::numeric_limits<int64_t>::min() + digit) / 10
                  ? std::numeric_limits<int64_t>::min()
                  : value * 10 - digit;
    } else {
      value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
  }
  return value;
}

// The sum of the count words that follow name as a whole word.
inline int64_t reference_sum(const std::string& report, const std::string& name) {
  if (name.size() > 255) return 0;
  auto words = reference_words(report);
  int64_t sum = 0;
  for (size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == name) sum = reference_add(sum, reference_count_word(words[++i]));
  return sum;
}

}  // namespace kel_test
