/*
 * Reads message base files within the size taken at open, so bytes a file gains later are not
 * seen. RecordStream fills its block through read_within and hands out pointers into it. Failures
 * are worded by fail with the path of the last open, which must succeed before a read.
 */
#include "base_file.h"

namespace kel {

bool BaseFile::open(const std::string& path, bool lock) {
  close();
  path_ = path;
  error_.clear();
  fd_.reset(open_read_plain(path.c_str()));
  if (!fd_.valid())
    return fail(!leads_somewhere(path.c_str()) ? "is missing"
                : plain_file(path.c_str())     ? "cannot be opened"
                                               : "is no plain file");
  if (lock) {
    if (!lock_first_byte(fd_.get())) {
      fd_.reset();
      return fail("stays locked by a tosser");
    }
    locked_ = true;
  }
  FileInfo info;
  if (!file_info(fd_.get(), info) || !info.regular || info.size < 0) {
    close();
    return fail("cannot be read");
  }
  size_ = static_cast<uint64_t>(info.size);
  return true;
}

void BaseFile::close() {
  if (locked_ && fd_.valid()) unlock_first_byte(fd_.get());
  locked_ = false;
  fd_.reset();
}

bool BaseFile::fail(const std::string& what) {
  error_ = "'" + path_ + "' " + what;
  return false;
}

int64_t BaseFile::read_within(uint64_t offset, void* out, size_t n) {
  if (offset >= size_) return 0;
  if (n > size_ - offset) n = static_cast<size_t>(size_ - offset);
  size_t done = 0;
  while (done < n) {
    int64_t got = read_at(fd_.get(), static_cast<char*>(out) + done, n - done,
                          static_cast<int64_t>(offset + done));
    if (got < 0) {
      fail("cannot be read");
      return -1;
    }
    // The file is shorter than when it was opened: what the lock should
    // have kept from happening, and no base to read.
    if (got == 0) {
      fail("was cut short while it was read");
      return -1;
    }
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

bool BaseFile::read_exact(uint64_t offset, void* out, size_t n) {
  // Subtracting from size_, rather than adding offset and n, keeps a huge offset from wrapping
  // round and passing the test.
  if (offset > size_ || n > size_ - offset) return fail("ends inside a record it names");
  return read_within(offset, out, n) == static_cast<int64_t>(n);
}

BaseStep RecordStream::next(const unsigned char*& record) {
  if (at_ == filled_) {
    if (cut_) {
      file_.fail("ends inside a record");
      return BaseStep::kError;
    }
    // Whole records only, so that none spans two blocks: 100-byte records give 40 * 100 = 4000
    // bytes. A record must be 1 to 4096 bytes long.
    const size_t whole = sizeof block_ / record_ * record_;
    int64_t got = file_.read_within(offset_, block_, whole);
    if (got < 0) return BaseStep::kError;
    if (got == 0) return BaseStep::kEnd;
    filled_ = static_cast<size_t>(got);
    at_ = 0;
    offset_ += filled_;
    // The records before a cut one are still handed out; the cut one is the
    // error after them.
    cut_ = filled_ % record_ != 0;
    // With 100-byte records and 250 bytes left, two go out, and the call after them finds cut_
    // set.
    filled_ -= filled_ % record_;
    if (filled_ == 0) return next(record);
  }
  // This points into block_, so it holds only until a later call refills the block.
  record = block_ + at_;
  at_ += record_;
  ++count_;
  return BaseStep::kMessage;
}

}  // namespace kel
