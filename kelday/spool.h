// The spool beside a tosser's log: a folder of the sysop's own on the log's
// file system, which the log moves into by one rename, where it waits until
// it is reported, and where it is archived then. The log's folder may be
// one that other users write too, so nothing there is taken that is not the
// sysop's, and nothing is ever written through a name in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kel::day {

class Spool {
 public:
  // The spool of the log, LOG.kelday beside it, which must be `owner`'s.
  Spool(const std::string& log, uint64_t owner);

  const std::string& folder() const { return folder_; }
  std::string path(const std::string& entry) const { return folder_ + "/" + entry; }

  // Checks the spool, and makes it first when `make` is set and it is
  // missing. Says what is wrong and returns false when it cannot be used.
  bool ready(bool make);

  // Moves the tosser's log in under the next name. False, with a message,
  // when it cannot or what stands at the log's name is not the sysop's log;
  // `found` tells whether there was a log at all.
  bool take_log(bool& found);

  // The spooled logs, oldest first. An entry that is not the sysop's plain
  // file with no other name is named and left out, and `clean` set false.
  std::vector<std::string> waiting(bool& clean) const;

  // Where a spooled log is archived: under the day it was spooled on.
  std::string archived(const std::string& entry) const;
  // Keeps the archive's newest `days` days and removes the others; returns
  // the folders it removed.
  std::vector<std::string> rotate(size_t days) const;

 private:
  std::string next_name() const;

  std::string log_, folder_;
  uint64_t owner_;
  bool exists_ = false;
};

// Whether a file at path is one the routine may take: a plain file of
// `owner`'s with no other name. Says why not, naming it as `what`.
bool is_own_file(const std::string& path, uint64_t owner, const char* what);

}  // namespace kel::day
