// Reading and writing DOS text: code page 437 bytes, CR LF line ends, and a
// Ctrl-Z that ends the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "run.h"

namespace kel {

inline constexpr char kCtrlZ = '\x1A';

// Bytes read from the file per block.
#ifndef KEL_BLOCK_SIZE
#define KEL_BLOCK_SIZE (64 * 1024)
#endif
inline constexpr size_t kBlockSize = KEL_BLOCK_SIZE;

// An input file read as DOS text, one block at a time. Each block arrives cut
// at the first Ctrl-Z and, unless keep_crs is set, with every CR dropped that
// does not stand directly before an LF in the same block. A CR that is left
// can only end a line, so readers take CR LF as a line end and searches for
// text without CR or LF need not look at it.
struct DosInput {
  DosInput() = default;
  ~DosInput();
  DosInput(const DosInput&) = delete;
  DosInput& operator=(const DosInput&) = delete;

  int fd = -1;                    // owned: closed with the input
  const char* name = "";          // the file argument as given, for messages
  const char* read_failure = "";  // message (with one %s) when a read fails
  size_t block = kBlockSize;      // bytes read at a time
  bool keep_crs = false;          // the reader drops CRs itself
  char* data = nullptr;           // the current data is data[0, len)
  size_t len = 0;
  std::vector<char> store;        // holds the data
  size_t pos = 0;                 // where the line and word readers go on
  bool ended = false;             // EOF or a Ctrl-Z came: nothing more to read
  FileInfo info;                  // what the file was when it was opened
};

// Opens path for reading into in; returns false if it cannot be opened or is a
// directory, which reads as nothing on some systems.
bool open_input(DosInput& in, const char* path, const char* read_failure);

// Keeps the last `keep` bytes of the current data in front of the next block
// of data, read after them. Returns false at the end of the
// data, with just the kept bytes left. A read error ends the run.
bool fill(DosInput& in, size_t keep);

// Goes back to the start of the file. A failed seek ends the run like a read
// error.
void rewind_input(DosInput& in);

// Reads the next line, without its line end, into line; returns false when no
// line is left. A line may be of any length.
bool read_line(DosInput& in, std::string& line);

// Whether c separates words: blank, tab, LF, vertical tab, form feed or CR.
inline bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Hands text to emit piece by piece, each LF as CR LF; stops and returns
// false when emit does.
template <typename Emit>
inline bool each_dos_piece(std::string_view text, Emit emit) {
  while (!text.empty()) {
    size_t lf = text.find('\n');
    size_t n = lf == std::string_view::npos ? text.size() : lf;
    if (!emit(text.data(), n)) return false;
    if (lf == std::string_view::npos) break;
    if (!emit("\r\n", 2)) return false;
    text.remove_prefix(n + 1);
  }
  return true;
}

// Adds the n bytes at p to buf[0, cap), of which `used` are taken, calling
// flush to empty it whenever it is full.
template <typename Flush>
inline void buffer_bytes(char* buf, size_t cap, size_t& used, const char* p, size_t n,
                         Flush flush) {
  while (n > 0) {
    if (used == cap) flush();
    size_t chunk = std::min(n, cap - used);
    memcpy(buf + used, p, chunk);
    used += chunk;
    p += chunk;
    n -= chunk;
  }
}

// Writes text to f with each LF as CR LF; returns false if the stream failed.
bool put_text(FILE* f, std::string_view text);

// Takes the lock on fd (see lock_file); when it cannot be had, ends the run
// with the open message of the file called name.
void lock_or_fail(int fd, bool exclusive, bool regular, const char* open_failure,
                  const char* name);

// An output file written as DOS text through a buffer, from a given offset
// when the file is a regular one. Every failed write ends the run with the
// file's write message.
struct DosOutput {
  int fd = -1;
  FileInfo info;                   // what the file is
  const char* name = "";           // the file argument as given
  const char* write_failure = "";  // message (with one %s) when a write fails
  bool positional = true;          // writes go to offset, not to the position
  int64_t offset = 0;              // where the buffered bytes go
  int64_t reach = 0;               // end of what has reached the file
  size_t used = 0;
  char buf[kBlockSize];

  // Writes text with each LF as CR LF.
  void put(std::string_view text);
  // Writes bytes as they are.
  void put_raw(const char* p, size_t n);
  // Writes out what the buffer holds.
  void flush();
};

// Opens the file `name` with `open` as out, ready to write from its start,
// and locks it exclusively. A directory, or a file that is one of `others`
// under another name, is refused before anything is written to it. Any
// failure ends the run with open_failure.
void open_output(DosOutput& out, const char* name, int (*open)(const char*),
                 const char* open_failure, const char* write_failure,
                 std::initializer_list<const FileInfo*> others);

}  // namespace kel
