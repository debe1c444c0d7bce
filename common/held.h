// Bytes that a run holds back until it may write them, or reads more than
// once: keltos's sections and bulletin tails, a log from a pipe, kelfeed's
// matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "messages.h"
#include "text.h"

namespace kel {

// Held in memory while they are few, as a SAUCE record or a section of a
// few areas is; beyond that in an unnamed scratch file beside the file
// `beside`, so that memory stays fixed whatever their size. A scratch file
// that cannot be made, written or read ends the run with its message.
struct HeldBytes {
  const char* beside = "";  // the file whose folder the scratch file goes to
  const char* name = nullptr;  // the file they are for, in messages; beside
                               // when not given
  const char* write_failure = msg::kScratch;  // with name for %s
  const char* read_failure = msg::kScratch;

  HeldBytes() = default;
  ~HeldBytes();
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;

  int64_t size() const { return file_len + static_cast<int64_t>(used); }
  // Adds bytes as they are.
  void append(const char* p, size_t n);
  // Adds text with each LF as CR LF.
  void put(std::string_view text);
  // Copies n bytes from offset `at` to out, fewer only at the end; returns
  // how many. A scratch file that cannot be read ends the run.
  size_t read(int64_t at, char* out, size_t n);
  // The same, but returns 0 when the scratch file cannot be read: for
  // putting a bulletin back, which must go on with the other one.
  size_t read_or_zero(int64_t at, char* out, size_t n);

 private:
  const char* message_name() const { return name ? name : beside; }
  void spill();
  char mem[kBlockSize];  // the bytes from file_len on
  size_t used = 0;
  int file = -1;
  int64_t file_len = 0;
};

}  // namespace kel
