/*
 * Moves a tosser's log into a private folder under a name made from the time, lists what waits
 * there, and prunes the archive below it. ready() must come first: it checks or makes the folder
 * and sets exists_, without which waiting() gives nothing, and take_log() needs the folder in
 * place. The fixed-width stamp in each name carries the order, so sorting by name gives the oldest
 * first, and its first eight digits choose the archive's day folder.
 */
#include "spool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "board.h"
#include "date.h"
#include "platform.h"

namespace kel::day {

namespace {

// Must not begin with "toss-", or waiting() would take the archive folder for a spooled log.
constexpr char kArchive[] = "archive";
constexpr size_t kStampDigits = 23;  // YYYYMMDD HHMMSS NNNNNNNNN

// The day folder an entry is archived in: the date its name begins with.
std::string day_of(const std::string& entry) {
  // The entry must begin with the five characters "toss-". A name without a date goes to 00000000,
  // which rotate() accepts as a day and, as it sorts first, removes before the real ones.
  const std::string day = entry.substr(5, 8);
  return day.size() == 8 && day.find_first_not_of("0123456789") == std::string::npos
             ? day
             : "00000000";
}

// An entry's name: toss-YYYYMMDD-HHMMSS.NNNNNNNNN.
std::string entry_of(const std::string& digits) {
  // 20240305141530000000042 becomes toss-20240305-141530.000000042.
  return "toss-" + digits.substr(0, 8) + "-" + digits.substr(8, 6) + "." + digits.substr(14, 9);
}

// The stamp digits of an entry's name, or "" for a name of another form.
std::string digits_of(const std::string& entry) {
  // Skips the separators and takes the first 23 digits. The "" for other names sorts below every
  // stamp, so next_name() can pass it to max unchecked.
  std::string d;
  for (char c : entry.substr(5))
    if (c >= '0' && c <= '9' && d.size() < kStampDigits) d += c;
  return d.size() == kStampDigits ? d : "";
}

// The stamp one after: a name that sorts after the last one, of the same
// length, whatever the clock says.
std::string after(std::string digits) {
  // Adds one in decimal, carrying from the right: 20240305235959999999999 becomes
  // 20240305235960000000000. That is no real time of day, but only the order counts.
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return digits;
    }
    digits[i] = '0';
  }
  return digits;
}

}  // namespace

// A second hard link is refused because the file could then still be written through its other
// name. A missing path fails too, as no plain file, so callers ask about that beforehand.
bool is_own_file(const std::string& path, uint64_t owner, const char* what) {
  PathInfo info;
  std::string why;
  if (!path_info(path.c_str(), info))
    why = "cannot be looked at";
  else if (info.kind == PathInfo::kLink)
    why = "is a symbolic link";
  else if (info.kind != PathInfo::kFile)
    why = "is no plain file";
  else if (info.owner != owner)
    why = "belongs to another user";
  else if (info.links != 1)
    why = "has other names too";
  if (why.empty()) return true;
  say(std::string(what) + " " + quoted(path) + " " + why + "; left alone");
  return false;
}

Spool::Spool(const std::string& log, uint64_t owner)
    : log_(log), folder_(log + ".kelday"), owner_(owner) {}

bool Spool::ready(bool make) {
  PathInfo info;
  if (!path_info(folder_.c_str(), info)) {
    say("cannot look at the spool " + quoted(folder_));
    return false;
  }
  // With `make` unset a missing spool is a success with exists_ false, which lets status and check
  // look without creating it.
  if (info.kind == PathInfo::kMissing) {
    exists_ = false;
    if (!make) return true;
    if (make_private_folder(folder_.c_str()) < 0 || !sync_folder(folder_.c_str())) {
      say("cannot make the spool " + quoted(folder_));
      return false;
    }
    // Looked at again, so that the checks of kind and owner below judge what stands there now and
    // not the answer from before it was made.
    if (!path_info(folder_.c_str(), info)) return false;
  }
  if (info.kind != PathInfo::kFolder || info.owner != owner_) {
    say("the spool " + quoted(folder_) + " " +
        (info.kind == PathInfo::kLink     ? "is a symbolic link"
         : info.kind != PathInfo::kFolder ? "is no folder"
                                          : "belongs to another user") +
        "; nothing is spooled");
    return false;
  }
  // Only a caller that may change things tightens the folder's rights; ready(false) leaves them as
  // they are.
  if (make && !keep_private(folder_.c_str())) {
    say("cannot keep the spool " + quoted(folder_) + " to its owner");
    return false;
  }
  exists_ = true;
  return true;
}

std::string Spool::next_name() const {
  // UTC to the nanosecond, so that the names sort as the tosses came: a
  // change of summer time cannot put a toss before an older one. A clock
  // that stands still or goes back gets the name one after the last.
  using namespace std::chrono;
  const auto now = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  const int64_t seconds = now / 1000000000, nanos = now % 1000000000;
  // Rounds down also for a clock before 1970: at -1 seconds the day is -1 and in_day 86399, where
  // plain division would give day 0 and a negative time.
  const int64_t day = seconds / 86400 - (seconds % 86400 < 0);
  const int64_t in_day = seconds - day * 86400;
  char text[64];
  snprintf(text, sizeof text, "%s%02d%02d%02d%09d", name_of(date_of(day)).c_str(),
           static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
           static_cast<int>(in_day % 60), static_cast<int>(nanos));
  std::string digits = text, last;
  // The day's archive is searched as well, since a toss moved there has left the spool but its
  // name must not be given again.
  for (const std::string& folder : {folder_, path(kArchive) + "/" + digits.substr(0, 8)}) {
    std::vector<std::string> entries;
    folder_entries(folder.c_str(), entries);
    for (const auto& e : entries)
      if (e.compare(0, 5, "toss-") == 0) last = std::max(last, digits_of(e));
  }
  // Stamps of equal length compare as text just as they would as numbers. If the clock gives no
  // more than the last stamp, say one ending in 042, the new name ends in 043.
  return entry_of(digits > last ? digits : after(last));
}

bool Spool::take_log(bool& found) {
  PathInfo info;
  // A path that cannot be looked at counts as found, so that is_own_file() reports it instead of
  // the log passing for absent.
  found = !path_info(log_.c_str(), info) || info.kind != PathInfo::kMissing;
  if (!found) return true;
  if (!is_own_file(log_, owner_, "the log")) return false;
  const std::string to = path(next_name());
  const int moved = rename_new(log_.c_str(), to.c_str());
  if (moved != 1) {
    // On Windows a tosser that holds its log open keeps it from moving.
    say("cannot move the log " + quoted(log_) + " into the spool " + quoted(folder_) +
        "; it is left for the next run");
    return false;
  }
  // The rename changed two folders, and both must reach the disk. The log has already moved by
  // now, so a failure ends the run rather than returning false as if it were still in place.
  if (!sync_folder(to.c_str()) || !sync_folder(log_.c_str()))
    stop("cannot sync the folders of " + quoted(to));
  return true;
}

std::vector<std::string> Spool::waiting(bool& clean) const {
  std::vector<std::string> names, tosses;
  if (!exists_ || !folder_entries(folder_.c_str(), names)) return tosses;
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (name.compare(0, 5, "toss-") != 0) continue;
    if (is_own_file(path(name), owner_, "the spooled log"))
      tosses.push_back(name);
    else
      clean = false;
  }
  return tosses;
}

std::string Spool::archived(const std::string& entry) const {
  return path(kArchive) + "/" + day_of(entry) + "/" + entry;
}

std::vector<std::string> Spool::rotate(size_t days) const {
  std::vector<std::string> names, folders, removed;
  if (!folder_entries(path(kArchive).c_str(), names)) return removed;
  for (const auto& n : names)
    if (n.size() == 8 && n.find_first_not_of("0123456789") == std::string::npos)
      folders.push_back(n);
  std::sort(folders.begin(), folders.end());
  // Counts the day folders there are, not days of the calendar: with 10 folders and `days` 7, the
  // indexes 0 to 2 go. Adding on the left avoids size() - days, which would wrap when there are
  // fewer folders than days.
  for (size_t i = 0; i + days < folders.size(); ++i) {
    const std::string day = path(kArchive) + "/" + folders[i];
    std::vector<std::string> files;
    folder_entries(day.c_str(), files);
    for (const auto& f : files) remove_file((day + "/" + f).c_str());
    // A folder that could not be emptied stays, is not reported, and is tried again by the next
    // rotation.
    if (remove_folder(day.c_str())) removed.push_back(day);
  }
  // The removed folders all lay in the archive folder, so one sync covers them.
  if (!removed.empty()) sync_folder(removed.back().c_str());
  return removed;
}

}  // namespace kel::day
