// The block size a fuzz input chooses with one byte: mostly small, so that
// lines, words and tags cross block ends all the time, and now and then
// thousands of bytes, so that the vector paths scan whole runs of 16, 32 and
// 64 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

inline size_t fuzz_block_size(uint8_t b) {
  const size_t block = 1 + b % 64;
  return block > 48 ? block * 64 : block;
}
