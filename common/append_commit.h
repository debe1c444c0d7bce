// How keltos adds its report section to a bulletin: in place, where the
// first Ctrl-Z stands or at the end, so that the file keeps its inode, links,
// owner, mode and attributes, and so that at every instant a reader that
// stops at the first Ctrl-Z sees the bulletin as it was or with the whole
// section. Its twin for bulletins that are written anew is rewrite_commit.h.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string_view>

#include "cleanup.h"
#include "error.h"
#include "fd.h"
#include "buffered_bytes.h"
#include "platform.h"

namespace kel {

// One bulletin that a run appends its section to. The section is buffered
// while the log is counted; then commit_sections writes the bytes that go
// behind it and all of it but its first byte, with a Ctrl-Z where the
// section begins, so that readers see the old bulletin; one last byte in
// each bulletin commits both.
class AppendCommit {
 public:
  AppendCommit(const char* name, const char* open_failure, const char* write_failure)
      : name_(name), open_failure_(open_failure), write_failure_(write_failure) {}
  AppendCommit(const AppendCommit&) = delete;
  AppendCommit& operator=(const AppendCommit&) = delete;

  // Makes the bulletin ready: creates it with `title` if it is missing,
  // opens it, refuses it when it is one of `others` under another name,
  // locks it, and reads it once, for its size, where its section goes and
  // the bytes from there on. Gives back the open message of any failure,
  // the write message of a title that cannot be written, or the scratch
  // file's of a tail that cannot be buffered.
  Error open(std::string_view title, std::initializer_list<const FileInfo*> others,
             Cleanups& cleanups);

  const char* name() const { return name_; }
  const FileInfo& info() const { return info_; }
  // Where the run puts its section, in the bytes it is written as.
  BufferedBytes& section() { return section_; }

  // What roll_back could not undo, for the run to say.
  enum class RollBack {
    kDone,         // readers see the bulletin as before, and its old bytes are back
    kNotRestored,  // readers see it as before, but not all of its old bytes are back
    kStillShown,   // the commit could not be rolled back: readers may see the section
    kSent,         // a pipe or a device was sent part of the section, which stays sent
  };
  // Undoes what commit_sections wrote to the bulletin, after it failed or
  // while the run ends early: a run that ends early leaves the bulletin as
  // readers saw it before. Nothing when commit_sections has not begun or
  // has succeeded.
  RollBack roll_back();

 private:
  friend Error commit_sections(AppendCommit&, AppendCommit&);
  enum class Stage {
    kReady,      // nothing written
    kWriting,    // the section is being written behind a Ctrl-Z
    kCommitted,  // its first byte is written: readers may see it
    kSending,    // a pipe or a device has been sent part of the section
  };

  Error create(std::string_view title, Cleanups& cleanups);
  Error read_tail();
  Error repair_record();
  Error prepare();
  Error write_tail();
  Error write_checked(const char* p, size_t n, int64_t at);
  bool write_noted(const char* p, size_t n, int64_t at);
  Error commit();
  Error send();
  bool restore();

  const char* name_;
  const char* open_failure_;
  const char* write_failure_;
  Fd fd_;
  FileInfo info_;
  int64_t old_size_ = 0;    // its size when the lock was had
  int64_t section_at_ = 0;  // where the section goes: the first Ctrl-Z or the end
  BufferedBytes tail_;      // what stood from section_at_ on, to go behind it
  BufferedBytes section_;
  char first_ = 0;          // the section's first byte, read before any is committed
  Stage stage_ = Stage::kReady;
  // While writing, the old bytes of [dirty_from_, dirty_to_) are covered:
  // a roll back restores them and cuts the file to old_size_.
  int64_t dirty_from_ = std::numeric_limits<int64_t>::max(), dirty_to_ = 0;
};

// Adds both bulletins' buffered sections, bulletins without a section left
// alone. When it succeeds, both are committed and synced. When any call fails,
// or a signal comes that ends the run, it gives back the failure, and
// roll_back of each leaves both as a reader saw them before; a run that
// ends early must call it, and say what it could not undo. A pipe or a
// device gets its section last, once both files are committed.
Error commit_sections(AppendCommit& first, AppendCommit& second);

// Rolls back a section committed in the regular file fd: writes the Ctrl-Z
// back where it begins, at section_at, and syncs. The section's bytes stay
// behind it, for a reader already past that byte.
bool roll_back_section(int fd, int64_t section_at);

}  // namespace kel
