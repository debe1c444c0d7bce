// Reads the input as DOS text, line by line and then word by word, in blocks
// whose size its first byte chooses, and checks both readers against the
// plain references. The first byte's top bit makes a Ctrl-Z a byte like the
// others, as kelfeed reads a log.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos_text.h"
#include "block_size.h"
#include "memory_input.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  kel_test::MemoryInput m(bytes);
  if (!m.ok) abort();
  m.in.block = fuzz_block_size(data[0]);
  const bool ctrl_z_ends = !(data[0] & 0x80);
  m.in.ctrl_z_ends = ctrl_z_ends;
  kel::begin_pass(m.in, true);

  std::vector<std::string> lines;
  std::string line;
  while (kel::read_line(m.in, line)) lines.push_back(line);
  if (lines != kel_test::reference_lines(bytes, ctrl_z_ends)) abort();

  kel::begin_pass(m.in, false);
  std::vector<std::string> words;
  kel::Word word;
  while (kel::read_word(m.in, word)) {
    words.emplace_back(word.view());
    if (word.too_long) words.back() += "...";
  }
  std::vector<std::string> expected = kel_test::reference_words(bytes, ctrl_z_ends);
  for (auto& w : expected)
    if (w.size() > kel::kWordMax) w = w.substr(0, kel::kWordMax) + "...";
  if (words != expected) abort();
  return 0;
}
