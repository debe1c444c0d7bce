// The spool beside a tosser's log: a folder of the sysop's own on the log's
// file system, which the log moves into without a copy, where it waits until
// it is reported, and where it is archived then. The log's folder may be
// one that other users write too, so nothing there is taken that is not the
// sysop's, and nothing is ever written through a name in it.
#pragma once

#include <string>
#include <vector>

namespace kel::day {

class Spool {
 public:
  // The spool of the log: the folder LOG.kelday beside it.
  explicit Spool(std::string log);

  const std::string& log() const { return log_; }
  const std::string& folder() const { return folder_; }
  std::string path(const std::string& entry) const { return folder_ + "/" + entry; }

  // Checks the spool, and makes it first when `make` is set and it is
  // missing. Says what is wrong and returns false when it cannot be used: a
  // link or a file at its name, or a folder that is not this user's.
  bool ready(bool make);
  // Whether the spool exists, as ready found it.
  bool exists() const { return exists_; }

  // Moves the tosser's log in under the next name. Returns false, with a
  // message, when what stands at the log's name is not the sysop's log: a
  // link, no plain file, another user's file or one with other names.
  bool take_log();

  // Finishes the moves of a run killed between the two steps of one, which
  // leave the file with both names: the log's into the spool, a reported
  // log's into the archive. False, with a message, when one cannot be.
  bool finish_moves();
  // Whether the log is a spooled log's other name, as such a kill leaves it.
  bool log_is_spooled() const;

  // Moves in what the shell routine of earlier versions left beside the log:
  // its spooled logs, a log reported but not archived, and its archive.
  // False, with a message, when one of them is not the sysop's.
  bool take_leftovers();

  // The spooled logs, oldest first. An entry that is not the sysop's plain
  // file, or has other names too, is named and left out, and `clean` set
  // false. One whose move into the archive a kill left half done is reported
  // and left out. A `preview` also counts one whose move into the spool a
  // kill left half done, as the next run finishes it.
  std::vector<std::string> waiting(bool& clean, bool preview = false) const;

  // Archives a reported log under the day it was spooled on; false, with a
  // message, when it cannot.
  bool archive(const std::string& entry);

  // Keeps the archive's newest `days` days and removes the others.
  void rotate(size_t days);

  // A file of this run in the spool, which must not exist yet: any that a
  // stopped run left is removed first.
  std::string scratch(const char* name) const;

 private:
  bool take(const std::string& from, const std::string& to, const char* what);
  int move(const std::string& from, const std::string& to);
  std::string archived(const std::string& entry) const;
  std::string next_name() const;

  std::string log_, folder_;
  bool exists_ = false;
};

// Whether a file at path is one the routine may take: a plain file of this
// user's with no other name. Says why not, naming it as `what`, when it is
// not.
bool is_own_file(const std::string& path, const char* what);

}  // namespace kel::day
