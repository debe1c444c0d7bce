// Plain references for differential checks: what the readers, the tally and
// the summing must produce, computed the slow and obvious way.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kel_test {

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
