// A file of a message base, read as it stands under the tossers' lock: its
// little-endian fields, reads that must lie within the size it had when it
// was opened, and its fixed-size records one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fd.h"

namespace kel {

// The fields are read byte by byte, so that they mean the same on every
// processor and at any alignment.
inline uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// What a reader of a message base hands out next.
enum class BaseStep { kMessage, kEnd, kError };

class BaseFile {
 public:
  // Opens a plain file (a FIFO or a device would stall the reader) and, when
  // `lock` is set, takes the tossers' lock before its size is taken, so that
  // the size is that of a base no tosser is writing. False with error().
  bool open(const std::string& path, bool lock);
  // Gives the lock back and closes the file.
  void close();
  ~BaseFile() { close(); }

  uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

  // Reads exactly n bytes at offset; false, with error(), when they do not
  // all lie within size() or the read fails.
  bool read_exact(uint64_t offset, void* out, size_t n);
  // Reads up to n bytes at offset, no further than size(); returns how many,
  // or -1 with error().
  int64_t read_within(uint64_t offset, void* out, size_t n);

  // Sets error() to "'path': what" and returns false.
  bool fail(const std::string& what);

 private:
  Fd fd_;
  bool locked_ = false;
  uint64_t size_ = 0;
  std::string path_, error_;
};

// What a reader of a base keeps of its first fault, after which it hands out
// no more messages.
class BaseFault {
 public:
  const std::string& error() const { return error_; }

 protected:
  BaseStep fail(const BaseFile& file) {
    failed_ = true;
    error_ = file.error();
    return BaseStep::kError;
  }
  BaseStep fail(BaseFile& file, const std::string& what) {
    file.fail(what);
    return fail(file);
  }

  bool failed_ = false;
  std::string error_;
};

// The records of an index file from its start, a block at a time.
class RecordStream {
 public:
  RecordStream(BaseFile& file, size_t record) : file_(file), record_(record) {}
  // The next record, or kEnd after the last whole one, or kError (with the
  // file's error()) when the file ends inside a record or cannot be read.
  BaseStep next(const unsigned char*& record);
  // How many records were handed out, or passed over by skip_to.
  uint64_t count() const { return count_; }
  // Goes on from record `index`, counted from 0, as if those before it had
  // been handed out.
  void skip_to(uint64_t index) {
    offset_ = index * record_;
    count_ = index;
    at_ = filled_ = 0;
    cut_ = false;
  }

 private:
  BaseFile& file_;
  size_t record_;
  uint64_t offset_ = 0, count_ = 0;
  size_t at_ = 0, filled_ = 0;
  bool cut_ = false;
  unsigned char block_[4096];
};

}  // namespace kel
