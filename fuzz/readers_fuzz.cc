// Reads the input as DOS text, line by line and then word by word, and checks
// both readers against the plain references.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kelsum.h"
#include "memory_input.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  kel_test::MemoryInput m(bytes);
  if (!m.ok) abort();

  std::vector<std::string> lines;
  std::string line;
  while (kel::read_line(m.in, line)) lines.push_back(line);
  if (lines != kel_test::reference_lines(bytes)) abort();

  kel::rewind_input(m.in);
  std::vector<std::string> words;
  kel::Word word;
  while (kel::read_word(m.in, word)) {
    words.emplace_back(word.view());
    if (word.too_long) words.back() += "...";
  }
  std::vector<std::string> expected = kel_test::reference_words(bytes);
  for (auto& w : expected)
    if (w.size() > kel::kWordMax) w = w.substr(0, kel::kWordMax) + "...";
  if (words != expected) abort();
  return 0;
}
