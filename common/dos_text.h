// Reading and writing DOS text: code page 437 bytes, CR LF line ends, and a
// Ctrl-Z that ends the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "buffered_bytes.h"
#include "platform.h"
#include "text.h"

namespace kel {

// Bytes past the end of the current data that a scan may read, of no
// meaning: a word of up to 16 bytes can then be loaded whole wherever it
// ends.
inline constexpr size_t kReadPast = 64;

// An input file read as DOS text, one block at a time, in passes that each
// begin at its start. Each block arrives cut at the first Ctrl-Z, unless
// ctrl_z_ends is cleared, and, unless keep_crs is set, with every CR dropped
// that does not stand directly before an LF in the same block. A CR that is
// left can only end a line, so readers take CR LF as a line end and searches
// for text without CR or LF need not look at it.
//
// A read that fails, of the file or of the copy of a pipe, or a signal that
// ends the run, ends the data: `error` keeps the first such failure, and
// each reader of the input looks at it once the data has ended.
struct DosInput {
  DosInput() = default;
  ~DosInput();
  DosInput(const DosInput&) = delete;
  DosInput& operator=(const DosInput&) = delete;

  int fd = -1;                    // owned: closed with the input
  const char* name = "";          // the file argument as given, for messages
  const char* read_failure = "";  // message (with one %s) when a read fails
  size_t block = kBlockSize;      // bytes read at a time; tests make it small
  bool keep_crs = false;          // the reader drops CRs itself
  // Whether the first Ctrl-Z ends the data, as every DOS reader takes it.
  // Cleared for a log whose lines hold text that other systems wrote: there
  // a Ctrl-Z is a byte of its line, and hides none after it.
  bool ctrl_z_ends = true;
  // Where a copy of an input that cannot be read twice goes (see
  // begin_pass): beside this file, or beside the input itself.
  const char* copy_beside = nullptr;
  char* data = nullptr;           // the current data is data[0, len)
  size_t len = 0;
  std::vector<char> store;        // holds the data
  size_t pos = 0;                 // where the line and word readers go on
  bool ended = false;             // EOF or a Ctrl-Z came that ends the data
  FileInfo info;                  // what the file was when it was opened
  Error error;                    // the first failure; none while all is well

  // What a pipe gave in the first pass, and where a later pass reads it.
  std::unique_ptr<BufferedBytes> copy;
  bool copying = false;
  int64_t copy_at = -1;  // -1: the file itself is read
  int passes = 0;
};

// Drops every CR of p[0, n) that no LF follows within it; returns the new
// length. fill does it to each block unless keep_crs is set.
size_t drop_lone_crs(char* p, size_t n);

// Opens path for reading into in; returns false if it cannot be opened or is a
// directory, which reads as nothing on some systems.
bool open_input(DosInput& in, const char* path, const char* read_failure);

// Begins a pass over in from the start of its data. The first pass reads the
// file as it comes; each later one reads it again from its start. `again`
// tells that another pass may follow this one: an input that cannot be read
// twice, such as a pipe, then keeps the data of this pass in a scratch file,
// which later passes read instead. A file that cannot be read again sets
// in.error, with its read message, and the pass has no data.
void begin_pass(DosInput& in, bool again);

// Keeps the last `keep` bytes of the current data in front of the next block
// of data, read after them. Returns false at the end of the data, with just
// the kept bytes left, and at a failure, which sets in.error.
bool fill(DosInput& in, size_t keep);

// Reads the next line, without its line end, into line; returns false when no
// line is left, or at a failure (in.error). A line may be of any length.
bool read_line(DosInput& in, std::string& line);

// Longest word that can equal an area name.
inline constexpr size_t kWordMax = 255;

// A word of a list of names, such as kelsum's area list: its first 255
// bytes, and whether it was longer.
struct Word {
  char text[kWordMax];
  size_t len = 0;
  bool too_long = false;
  std::string_view view() const { return {text, len}; }
};

// Reads the next word of in; returns false when the data ends before one,
// or at a failure (in.error). A word longer than 255 bytes is still one
// word, marked too long.
bool read_word(DosInput& in, Word& word);

// Hands each line of in, from where it stands, to piece(p, n) in pieces
// without its line end, and calls end() after each; memory stays fixed
// whatever the length of a line. A failure (in.error) ends the lines: the one
// it cuts gets no end().
template <typename Piece, typename End>
void each_line(DosInput& in, Piece piece, End end) {
  bool open_line = false;
  while (fill(in, 0)) {
    const char* p = in.data;
    const char* const stop = p + in.len;
    while (p < stop) {
      const char* lf = static_cast<const char*>(memchr(p, '\n', stop - p));
      if (!lf) {
        piece(p, static_cast<size_t>(stop - p));
        open_line = true;
        break;
      }
      // A CR that is left stands right before its LF.
      size_t n = static_cast<size_t>(lf - p);
      if (n > 0 && p[n - 1] == '\r') --n;
      piece(p, n);
      end();
      open_line = false;
      p = lf + 1;
    }
  }
  if (open_line && !in.error) end();
}

// An output file written as DOS text through a buffer, from a given offset
// when the file is a regular one. A write that fails, or a signal that ends
// the run, sets `error`, with the file's write message; from then on
// nothing more is written.
struct DosOutput {
  int fd = -1;
  FileInfo info;                   // what the file is
  const char* name = "";           // the file argument as given
  const char* write_failure = "";  // message (with one %s) when a write fails
  bool positional = true;          // writes go to offset, not to the position
  int64_t offset = 0;              // where the buffered bytes go
  size_t used = 0;
  Error error;                     // the first failure; none while all is well
  char buf[kBlockSize];

  // Writes text with each LF as CR LF; false once a write has failed.
  bool put(std::string_view text);
  // Writes bytes as they are; false once a write has failed.
  bool put_raw(const char* p, size_t n);
  // Writes out what the buffer holds; false once a write has failed.
  bool flush();
};

// Makes out write to the open file fd from its start (or, when it is no
// regular file, where it stands), as the file called name.
void start_output(DosOutput& out, int fd, const FileInfo& info, const char* name,
                  const char* write_failure);

}  // namespace kel
