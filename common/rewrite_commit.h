// How kelsum writes its bulletins anew: beside the old one, with its owner,
// mode and attributes, synced and then renamed over it, so that at every
// instant a reader sees the old bulletin or the whole new one. Where a new
// file cannot take the old one's place whole, the bulletin is emptied and
// written in place instead: when its owner or mode could not be given to a
// new file, when it has other hard links, which a rename would part from it,
// when its folder cannot be written, and when it is no file but a pipe or a
// device. Its twin for bulletins that get a section appended is
// append_commit.h.
#pragma once

#include <initializer_list>
#include <string>

#include "dos_text.h"
#include "error.h"
#include "cleanup.h"
#include "fd.h"
#include "platform.h"

namespace kel {

// A new file that never takes its place goes, when the object goes or the
// run ends early.
class RewriteCommit {
 public:
  RewriteCommit(const char* name, const char* open_failure, const char* write_failure,
                Cleanups& cleanups)
      : name_(name),
        open_failure_(open_failure),
        write_failure_(write_failure),
        remove_new_(cleanups, &RewriteCommit::remove_new, this) {}
  RewriteCommit(const RewriteCommit&) = delete;
  RewriteCommit& operator=(const RewriteCommit&) = delete;

  // Opens the bulletin for its rewrite: refuses a directory, a file that is
  // one of `others` or the same bulletin as `other` under another name, and
  // locks the old bulletin; then makes the new file beside it, or empties it
  // for a rewrite in place. Gives back the open message of any failure.
  Error open(std::initializer_list<const FileInfo*> others, const RewriteCommit* other);

  const char* name() const { return name_; }
  // The old bulletin as it was opened; nothing for a missing one.
  const FileInfo& info() const { return info_; }
  // Where the new bulletin is written.
  DosOutput& out() { return out_; }
  // Whether the new bulletin has taken the old one's place.
  bool replaced() const { return stage_ == Stage::kReplaced; }

 private:
  friend Error commit_rewrites(RewriteCommit&, RewriteCommit&);
  enum class Stage { kOpen, kWritten, kReplaced };

  bool beside(int old);
  Error finish();
  bool replace();
  static void remove_new(void* self);

  const char* name_;
  const char* open_failure_;
  const char* write_failure_;
  std::string final_;  // where the bulletin is, behind any links
  std::string temp_;   // the new file beside it, or none for a rewrite in place
  Fd old_;             // the old bulletin, locked
  Fd new_;
  FileInfo info_;
  DosOutput out_;
  Stage stage_ = Stage::kOpen;
  Cleanup remove_new_;  // last, so that it goes first
};

// Makes both new bulletins the ones readers see: writes out, syncs and
// closes both, then puts each in its old one's place and syncs the folders.
// Gives back the write message of a failure. One before the first bulletin
// is replaced leaves both old ones; after it, replaced() tells which
// bulletin shows the new day.
Error commit_rewrites(RewriteCommit& first, RewriteCommit& second);

}  // namespace kel
