#include "append_commit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "text.h"

namespace kel {

namespace {

char g_block[kBlockSize];  // for reading and copying bulletins

// A write within one page of the file is never cut short by a kill: the
// system stops a write only between pages. Pages are 4 KiB or a multiple.
constexpr int64_t kPage = 4096;
int64_t page_floor(int64_t at) { return at / kPage * kPage; }

// The record that ANSI editors end a file with, behind a Ctrl-Z, and that
// viewers read from the file's end.
constexpr size_t kRecord = 128;
bool is_record(const char* p) { return memcmp(p, "SAUCE00", 7) == 0; }

}  // namespace

// Creates a missing bulletin with its title block. It is written under a
// name of its own and given the bulletin's name only when complete, so no
// run ever sees a bulletin without its title, and of two runs that create it
// at once, one does. A file that cannot be created here is reported by the
// open that follows. A name that is a link to a missing file stays a link:
// the bulletin is created where the link points, as kelsum creates its own.
Error AppendCommit::create(std::string_view title, Cleanups& cleanups) {
  if (leads_somewhere(name_)) return Error();
  std::string name, temp;
  if (!name_behind_links(name_, name)) return Error();
  Fd fd(create_temp_beside(name.c_str(), temp));
  if (!fd.valid()) return Error();
  // The new file goes unless it becomes the bulletin: a title that cannot
  // be written must not stay as an empty bulletin.
  Cleanup remove(cleanups, [](void* t) { remove_file(static_cast<std::string*>(t)->c_str()); },
                 &temp);
  std::string bytes;
  each_dos_piece(title, [&bytes](const char* p, size_t n) {
    bytes.append(p, n);
    return true;
  });
  if (!write_at(fd.get(), bytes.data(), bytes.size(), 0) || !sync_file(fd.get()))
    return Error(write_failure_, name_);
  fd.reset();
  if (link_new(temp.c_str(), name.c_str()) != 1) return Error();
  remove.dismiss();
  // The new name lasts as long as the run's success does.
  if (!sync_folder(name.c_str())) return Error(write_failure_, name_);
  return Error();
}

Error AppendCommit::open(std::string_view title, std::initializer_list<const FileInfo*> others,
                         Cleanups& cleanups) {
  if (Error e = create(title, cleanups)) return e;
  fd_.reset(open_update(name_));
  if (!fd_.valid() || !file_info(fd_.get(), info_) || info_.directory)
    return Error(open_failure_, name_);
  for (const FileInfo* other : others)
    if (same_file(info_, *other)) return Error(open_failure_, name_);
  if (!lock_file(fd_.get(), true, info_.regular)) return Error(open_failure_, name_);
  tail_.beside = section_.beside = name_;
  return info_.regular ? read_tail() : Error();
}

// Reads the bulletin once, now that no other run can change it: for its
// size, for where its section goes (readers of DOS text stop at the first
// Ctrl-Z, so a section behind it would never be seen), and for the bytes
// from there on.
Error AppendCommit::read_tail() {
  bool found = false;
  int64_t at = 0;
  for (;;) {
    // A signal that ends the run fails the read at hand.
    if (caught_signal()) return Error(open_failure_, name_);
    int64_t got = read_at(fd_.get(), g_block, sizeof g_block, at);
    if (got < 0 && errno == EBADF && at == 0) {
      // Write-only: what it holds is hidden from this run, and its section
      // goes at the end.
      at = end_offset(fd_.get());
      if (at < 0) return Error(open_failure_, name_);
      break;
    }
    if (got < 0) return Error(open_failure_, name_);
    if (got == 0) break;
    const char* from = g_block;
    if (!found) {
      from = static_cast<const char*>(memchr(g_block, kCtrlZ, got));
      if (from) {
        found = true;
        section_at_ = at + (from - g_block);
      }
    }
    if (from && !tail_.append(from, g_block + got - from)) return tail_.error();
    at += got;
  }
  old_size_ = at;
  if (!found) section_at_ = at;
  return repair_record();
}

// A run killed in the instant between two writes of a tail whose SAUCE
// record straddles a page boundary at its new place leaves the record
// followed by a copy of its last few bytes (see write_tail). The tail then
// gets the record once more, so that the file ends with it again.
Error AppendCommit::repair_record() {
  const int64_t size = tail_.size();
  char end[2 * kRecord - 1];
  const size_t n = static_cast<size_t>(std::min<int64_t>(size, sizeof end));
  if (n <= kRecord) return Error();
  if (tail_.read(size - static_cast<int64_t>(n), end, n) != n) return tail_.error();
  if (is_record(end + n - kRecord)) return Error();
  for (size_t d = 1; kRecord + d <= n; ++d) {
    const char* record = end + n - d - kRecord;
    if (is_record(record) && memcmp(record + kRecord - d, end + n - d, d) == 0) {
      char copy[kRecord];
      memcpy(copy, record, kRecord);
      return tail_.append(copy, kRecord) ? Error() : tail_.error();
    }
  }
  return Error();
}

// Writes to the bulletin, noting what of its old bytes the write covers.
bool AppendCommit::write_noted(const char* p, size_t n, int64_t at) {
  size_t written = 0;
  bool ok = write_at(fd_.get(), p, n, at, &written);
  const int64_t end = std::min(at + static_cast<int64_t>(written), old_size_);
  if (end > at) {
    dirty_from_ = std::min(dirty_from_, at);
    dirty_to_ = std::max(dirty_to_, end);
  }
  return ok;
}

// The same for a write of the commit, which a signal that ends the run fails
// too; gives back the write message.
Error AppendCommit::write_checked(const char* p, size_t n, int64_t at) {
  if (caught_signal() || !write_noted(p, n, at)) return Error(write_failure_, name_);
  return Error();
}

// Writes the buffered tail behind the section, from its end on, so that the
// file ends with the tail's last bytes, a SAUCE record among them, at every
// instant. Only the first of these writes makes the file longer, and it
// stays within one page, so that a kill cannot leave the file ending in the
// middle of the tail.
Error AppendCommit::write_tail() {
  const int64_t size = tail_.size();
  if (size == 0) return Error();
  const int64_t to = section_at_ + section_.size();
  const int64_t end = to + size;
  const int64_t last_page = std::max(to, page_floor(end - 1));
  if (size >= static_cast<int64_t>(kRecord) && end - last_page < static_cast<int64_t>(kRecord) &&
      last_page > old_size_) {
    // The record would straddle the page boundary at last_page, so no one
    // write can put it at the end. A copy of it first ends the file at that
    // boundary; then only a kill between the next two writes leaves the
    // file ending without it, with the record followed by a copy of its last
    // bytes, which the next run mends (repair_record). Where the boundary
    // lies within the old file, a section smaller than the record, this
    // instant is not mended.
    char record[kRecord];
    if (tail_.read(size - static_cast<int64_t>(kRecord), record, kRecord) != kRecord)
      return tail_.error();
    if (is_record(record))
      if (Error e = write_checked(record, kRecord, last_page - static_cast<int64_t>(kRecord)))
        return e;
  }
  for (int64_t stop = end, start = last_page; stop > to;
       stop = start, start = std::max(to, stop - static_cast<int64_t>(kBlockSize))) {
    const size_t n = static_cast<size_t>(stop - start);
    if (tail_.read(start - to, g_block, n) != n) return tail_.error();
    if (Error e = write_checked(g_block, n, start)) return e;
  }
  return Error();
}

// Writes all of the buffered section but its first byte into the bulletin, and
// the tail behind it, and syncs. A Ctrl-Z stands where the section begins,
// so readers still see the old bulletin.
Error AppendCommit::prepare() {
  const int64_t length = section_.size();
  if (length == 0 || !info_.regular) return Error();
  stage_ = Stage::kWriting;
  if (tail_.size() == 0)
    if (Error e = write_checked("\x1A", 1, section_at_)) return e;
  if (Error e = write_tail()) return e;
  for (int64_t i = 1; i < length;) {
    size_t got = section_.read(i, g_block, sizeof g_block);
    if (got == 0) return section_.error();
    if (Error e = write_checked(g_block, got, section_at_ + i)) return e;
    i += static_cast<int64_t>(got);
  }
  if (!sync_file(fd_.get())) return Error(write_failure_, name_);
  return Error();
}

// Commits the section: writes its first byte over the Ctrl-Z, and from then
// on readers see the new bulletin.
Error AppendCommit::commit() {
  if (stage_ != Stage::kWriting) return Error();
  if (!write_noted(&first_, 1, section_at_)) return Error(write_failure_, name_);
  stage_ = Stage::kCommitted;
  return Error();
}

// Sends the section to a bulletin that is no file, which cannot roll back
// what it got.
Error AppendCommit::send() {
  const int64_t length = section_.size();
  if (length == 0 || info_.regular) return Error();
  for (int64_t at = 0; at < length;) {
    size_t got = section_.read(at, g_block, sizeof g_block);
    if (got == 0) return section_.error();
    size_t written = 0;
    const bool ok = write_all(fd_.get(), g_block, got, &written);
    if (written > 0) stage_ = Stage::kSending;
    if (!ok) return Error(write_failure_, name_);
    at += static_cast<int64_t>(got);
  }
  return Error();
}

// Restores a bulletin whose section is not committed as it was. Its Ctrl-Z
// where the section begins was never replaced, so readers see the old
// bulletin while the old bytes behind it are restored.
bool AppendCommit::restore() {
  bool ok = true;
  for (int64_t at = dirty_from_; at < dirty_to_ && ok;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(dirty_to_ - at, sizeof g_block));
    size_t got = tail_.read(at - section_at_, g_block, want);
    ok = got > 0 && write_at(fd_.get(), g_block, got, at);
    at += static_cast<int64_t>(got);
  }
  return truncate_to(fd_.get(), old_size_) && sync_file(fd_.get()) && ok;
}

AppendCommit::RollBack AppendCommit::roll_back() {
  const Stage stage = stage_;
  stage_ = Stage::kReady;
  switch (stage) {
    case Stage::kWriting:
      return restore() ? RollBack::kDone : RollBack::kNotRestored;
    case Stage::kCommitted:
      // Once its Ctrl-Z is back and synced, readers see the old bulletin
      // whatever stands behind it, so the old bytes can be restored as for
      // one not committed: left there, the section would be carried along
      // by the next run as part of the tail.
      if (!roll_back_section(fd_.get(), section_at_)) return RollBack::kStillShown;
      return restore() ? RollBack::kDone : RollBack::kNotRestored;
    case Stage::kSending:
      return RollBack::kSent;
    case Stage::kReady:
      break;
  }
  return RollBack::kDone;
}

Error commit_sections(AppendCommit& first, AppendCommit& second) {
  for (AppendCommit* b : {&first, &second})
    if (Error e = b->prepare()) return e;
  // All that the last writes need is read before either bulletin is committed.
  for (AppendCommit* b : {&first, &second})
    if (b->stage_ == AppendCommit::Stage::kWriting && b->section_.read(0, &b->first_, 1) != 1)
      return b->section_.error();
  // One byte each commits them, with no stop between.
  for (AppendCommit* b : {&first, &second})
    if (Error e = b->commit()) return e;
  for (AppendCommit* b : {&first, &second})
    if (b->stage_ == AppendCommit::Stage::kCommitted && !sync_file(b->fd_.get()))
      return Error(b->write_failure_, b->name_);
  for (AppendCommit* b : {&first, &second})
    if (Error e = b->send()) return e;
  first.stage_ = second.stage_ = AppendCommit::Stage::kReady;
  return Error();
}

bool roll_back_section(int fd, int64_t section_at) {
  return write_at(fd, "\x1A", 1, section_at) && sync_file(fd);
}

}  // namespace kel
