// Bytes that a run buffers until it may write them, or reads more than
// once: keltos's sections and bulletin tails, a log from a pipe, kelfeed's
// matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "error.h"
#include "messages.h"
#include "text.h"

namespace kel {

// Buffered in memory while they are few, as a SAUCE record or a section of a
// few areas is; beyond that in an unnamed scratch file beside the file
// `beside`, so that memory stays fixed whatever their size. A scratch file
// that cannot be made or written loses bytes: error() tells it, and from
// then on nothing more is kept or read. A read that fails gives nothing and
// sets error() too, but the bytes stay, for a later read.
struct BufferedBytes {
  const char* beside = "";  // the file whose folder the scratch file goes to
  const char* name = nullptr;  // the file they are for, in messages; beside
                               // when not given
  const char* write_failure = msg::kScratch;  // with name for %s
  const char* read_failure = msg::kScratch;

  BufferedBytes() = default;
  ~BufferedBytes();
  BufferedBytes(const BufferedBytes&) = delete;
  BufferedBytes& operator=(const BufferedBytes&) = delete;

  int64_t size() const { return file_len + static_cast<int64_t>(used); }
  // Adds bytes as they are; false once bytes have been lost.
  bool append(const char* p, size_t n);
  // Adds text with each LF as CR LF; false once bytes have been lost.
  bool put(std::string_view text);
  // Copies n bytes from offset `at` to out, fewer only at the end; returns
  // how many, and 0 with error() when the scratch file cannot be read or
  // bytes have been lost.
  size_t read(int64_t at, char* out, size_t n);
  // The first failure of the scratch file, with write_failure or
  // read_failure; none while all is well.
  const Error& error() const { return error_; }

 private:
  const char* message_name() const { return name ? name : beside; }
  void spill();
  char mem[kBlockSize];  // the bytes from file_len on
  size_t used = 0;
  int file = -1;
  int64_t file_len = 0;
  bool lost_ = false;  // a write of the scratch file failed
  Error error_;
};

}  // namespace kel
