#include "rewrite_commit.h"

namespace kel {

namespace {

// Whether two missing bulletins would be made at one place: the same name
// in the same folder, however the names were given.
bool same_place(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (name_of(a) != name_of(b)) return false;
  auto folder = [](const std::string& path) {
    const std::string f = folder_of(path);
    return f.empty() ? std::string(".") : f;
  };
  FileInfo fa, fb;
  Fd da(open_read(folder(a).c_str())), db(open_read(folder(b).c_str()));
  return da.valid() && db.valid() && file_info(da.get(), fa) && file_info(db.get(), fb) &&
         fa.device == fb.device && fa.inode == fb.inode;
}

}  // namespace

Error RewriteCommit::open(std::initializer_list<const FileInfo*> others,
                          const RewriteCommit* other) {
  const Error failed(open_failure_, name_);
  if (!name_behind_links(name_, final_)) return failed;
  if (leads_somewhere(final_.c_str())) {
    old_.reset(open_update(name_));
    if (!old_.valid() || !file_info(old_.get(), info_) || info_.directory) return failed;
    for (const FileInfo* o : others)
      if (same_file(info_, *o)) return failed;
    if (other && same_file(info_, other->info_)) return failed;
    if (!lock_file(old_.get(), true, info_.regular)) return failed;
  } else if (other && same_place(final_, other->final_)) {
    return failed;
  }
  if (!old_.valid() || beside(old_.get())) {
    if (!new_.valid()) {
      new_.reset(create_temp_beside(final_.c_str(), temp_));
      if (!new_.valid()) {
        temp_.clear();
        return failed;
      }
    }
    FileInfo info;
    if (!file_info(new_.get(), info)) return failed;
    start_output(out_, new_.get(), info, name_, write_failure_);
  } else {
    // In place, as before: emptied at its open.
    if (info_.regular && !truncate_to(old_.get(), 0)) return failed;
    start_output(out_, old_.get(), info_, name_, write_failure_);
  }
  stage_ = Stage::kWritten;
  return Error();
}

// Makes the new file beside the old bulletin, with all that the old one has
// of its own; false when a rename could not keep the old one's identity.
bool RewriteCommit::beside(int old) {
  if (!info_.regular || info_.links > 1) return false;
  new_.reset(create_temp_beside(final_.c_str(), temp_));
  if (!new_.valid()) {
    temp_.clear();
    return false;
  }
  if (copy_identity(old, new_.get())) return true;
  new_.reset();
  remove_file(temp_.c_str());
  temp_.clear();
  return false;
}

// Writes out, syncs and closes what the run wrote.
Error RewriteCommit::finish() {
  if (!out_.flush()) return out_.error;
  const int fd = new_.valid() ? new_.get() : old_.get();
  if (!sync_file(fd) || (new_.valid() && !new_.close())) return Error(write_failure_, name_);
  return Error();
}

// Puts the new file in the old one's place; a rewrite in place has nothing
// to do.
bool RewriteCommit::replace() {
  if (temp_.empty()) return true;
  // Windows refuses to replace a file that is open, here too.
  old_.reset();
  if (!replace_file(temp_.c_str(), final_.c_str())) return false;
  stage_ = Stage::kReplaced;
  return true;
}

void RewriteCommit::remove_new(void* self) {
  RewriteCommit& r = *static_cast<RewriteCommit*>(self);
  if (r.stage_ != Stage::kReplaced && !r.temp_.empty()) {
    r.new_.reset();
    remove_file(r.temp_.c_str());
  }
}

Error commit_rewrites(RewriteCommit& first, RewriteCommit& second) {
  for (RewriteCommit* r : {&first, &second})
    if (Error e = r->finish()) return e;
  for (RewriteCommit* r : {&first, &second})
    if (!r->replace()) return Error(r->write_failure_, r->name_);
  // The names last as long as the run's success does; a folder that holds
  // both is synced once.
  const bool one_folder = !first.temp_.empty() && !second.temp_.empty() &&
                          folder_of(first.final_) == folder_of(second.final_);
  for (RewriteCommit* r : {&first, &second})
    if (!r->temp_.empty() && !(one_folder && r == &second) && !sync_folder(r->final_.c_str()))
      return Error(r->write_failure_, r->name_);
  return Error();
}

}  // namespace kel
