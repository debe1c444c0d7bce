#include "spool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform.h"
#include "run.h"
#include "state.h"

namespace kel::day {

namespace {

void say(const std::string& text) { print_message(stderr, "kelday: %s\n", text.c_str()); }

std::string quoted(const std::string& path) { return "'" + path + "'"; }

std::string base_name(const std::string& path) {
  return path.substr(path.find_last_of("/\\") + 1);
}

constexpr char kArchive[] = "archive";

// The day folder an entry is archived in: the date its name begins with.
std::string day_of(const std::string& entry) {
  const std::string day = entry.substr(5, 8);
  return day.size() == 8 && day.find_first_not_of("0123456789") == std::string::npos
             ? day
             : "00000000";
}

// Whether a and b are the two names of one file of this user's, as a move
// by link and unlink leaves it when a kill comes between the two.
bool half_moved(const std::string& a, const std::string& b) {
  PathInfo x, y;
  return path_info(a.c_str(), x) && path_info(b.c_str(), y) && same_file(x, y) &&
         x.links == 2 && x.owner == own_user();
}

}  // namespace

bool is_own_file(const std::string& path, const char* what) {
  PathInfo info;
  if (!path_info(path.c_str(), info)) {
    say("cannot look at " + std::string(what) + " " + quoted(path) + "; left alone");
    return false;
  }
  if (info.kind == PathInfo::kLink) {
    say(std::string(what) + " " + quoted(path) + " is a symbolic link; left alone");
    return false;
  }
  if (info.kind != PathInfo::kFile) {
    say(std::string(what) + " " + quoted(path) + " is no plain file; left alone");
    return false;
  }
  if (info.owner != own_user()) {
    say(std::string(what) + " " + quoted(path) + " belongs to another user; left alone");
    return false;
  }
  if (info.links != 1) {
    say(std::string(what) + " " + quoted(path) + " has other names too; left alone");
    return false;
  }
  return true;
}

Spool::Spool(std::string log) : log_(std::move(log)), folder_(log_ + ".kelday") {}

bool Spool::ready(bool make) {
  PathInfo info;
  if (!path_info(folder_.c_str(), info)) {
    say("cannot look at the spool " + quoted(folder_));
    return false;
  }
  if (info.kind == PathInfo::kMissing) {
    exists_ = false;
    if (!make) return true;
    if (make_private_folder(folder_.c_str()) < 0) {
      say("cannot make the spool " + quoted(folder_));
      return false;
    }
    if (!path_info(folder_.c_str(), info)) return false;
  }
  if (info.kind != PathInfo::kFolder) {
    say("the spool " + quoted(folder_) + " is " +
        (info.kind == PathInfo::kLink ? "a symbolic link" : "no folder") +
        "; nothing is spooled, remove it");
    return false;
  }
  if (info.owner != own_user()) {
    say("the spool " + quoted(folder_) +
        " belongs to another user; nothing is spooled, remove it");
    return false;
  }
  if (!keep_private(folder_.c_str())) {
    say("cannot keep the spool " + quoted(folder_) + " to its owner");
    return false;
  }
  exists_ = true;
  return true;
}

std::string Spool::next_name() const {
  // UTC to the nanosecond, so that the names sort as the tosses came: a
  // change of summer time cannot put a toss before an older one, and a clock
  // that stands still or goes back puts the name after the last one all the
  // same.
  using namespace std::chrono;
  const auto now = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  const int64_t seconds = now / 1000000000, nanos = now % 1000000000;
  const int64_t day = seconds / 86400 - (seconds % 86400 < 0);
  const int64_t in_day = seconds - day * 86400;
  char text[64];
  snprintf(text, sizeof text, "toss-%s-%02d%02d%02d.%09d", name_of(date_of(day)).c_str(),
           static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
           static_cast<int>(in_day % 60), static_cast<int>(nanos));
  std::string name = text;
  // After the tosses waiting, and after those archived on that day.
  std::string last;
  for (const std::string& folder : {folder_, path(kArchive) + "/" + day_of(name)}) {
    std::vector<std::string> entries;
    folder_entries(folder.c_str(), entries);
    for (const auto& e : entries)
      if (e.compare(0, 5, "toss-") == 0) last = std::max(last, e);
  }
  return name > last ? name : last + ".1";
}

// publish_new, which also finishes the same move that a killed run began.
int Spool::move(const std::string& from, const std::string& to) {
  const int moved = publish_new(from.c_str(), to.c_str());
  if (moved != 0 || !half_moved(from, to)) return moved;
  return remove_file(from.c_str()) ? 1 : -1;
}

std::string Spool::archived(const std::string& entry) const {
  return path(kArchive) + "/" + day_of(entry) + "/" + entry;
}

bool Spool::log_is_spooled() const {
  std::vector<std::string> names;
  if (!exists_ || !folder_entries(folder_.c_str(), names)) return false;
  for (const auto& name : names)
    if (name.compare(0, 5, "toss-") == 0 && half_moved(log_, path(name))) return true;
  return false;
}

bool Spool::finish_moves() {
  std::vector<std::string> names;
  if (!exists_ || !folder_entries(folder_.c_str(), names)) return true;
  for (const auto& name : names) {
    if (name.compare(0, 5, "toss-") != 0) continue;
    const std::string left = half_moved(path(name), archived(name)) ? path(name)
                             : half_moved(log_, path(name))         ? log_
                                                                    : "";
    if (!left.empty() && !remove_file(left.c_str())) {
      say("cannot remove " + quoted(left) + ", a name that a stopped run left to " +
          quoted(path(name)) + "; nothing is reported until it goes");
      return false;
    }
  }
  return true;
}

bool Spool::take(const std::string& from, const std::string& to, const char* what) {
  if (!half_moved(from, to) && !is_own_file(from, what)) return false;
  if (move(from, to) != 1) {
    say("cannot move " + std::string(what) + " " + quoted(from) + " into the spool " +
        quoted(folder_));
    return false;
  }
  // What stood at the name may have changed between the look and the move.
  // What is not the sysop's goes again; the sysop's own file that another
  // name was given meanwhile stays, and waits for the sysop to look.
  if (!is_own_file(to, what)) {
    PathInfo info;
    if (!path_info(to.c_str(), info) || info.kind != PathInfo::kFile ||
        info.owner != own_user())
      remove_file(to.c_str());
    return false;
  }
  return true;
}

bool Spool::take_log() {
  PathInfo info;
  if (path_info(log_.c_str(), info) && info.kind == PathInfo::kMissing) return true;
  return take(log_, path(next_name()), "the log");
}

bool Spool::take_leftovers() {
  const std::string folder = folder_of(log_).empty() ? "./" : folder_of(log_),
                    base = base_name(log_);
  std::vector<std::string> names;
  if (!folder_entries(folder.c_str(), names)) return true;
  std::sort(names.begin(), names.end());
  bool clean = true;
  const std::string spooled = base + ".toss-";
  for (const auto& name : names) {
    const std::string from = folder + name;
    if (name.compare(0, spooled.size(), spooled) == 0) {
      clean = take(from, path("toss-" + name.substr(spooled.size())), "the spooled log") && clean;
    } else if (name == base + ".reported") {
      // Reported, and not yet archived when that routine stopped: it goes
      // to the archive in one move, to a name that a run killed in that move
      // finds again.
      make_private_folder(path(kArchive).c_str());
      clean = take(from, path(kArchive) + "/nightly.reported", "the reported log") && clean;
    } else if (name == base + ".archive") {
      make_private_folder(path(kArchive).c_str());
      clean = take(from, path(kArchive) + "/nightly.archive", "the archive") && clean;
    } else if (name == base + ".lines" || name == base + ".areas") {
      PathInfo info;
      if (path_info(from.c_str(), info) && info.kind == PathInfo::kFile &&
          info.owner == own_user())
        remove_file(from.c_str());
    }
  }
  return clean;
}

std::vector<std::string> Spool::waiting(bool& clean, bool preview) const {
  std::vector<std::string> names, tosses;
  if (!exists_ || !folder_entries(folder_.c_str(), names)) return tosses;
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (name.compare(0, 5, "toss-") != 0) continue;
    if (half_moved(path(name), archived(name))) continue;
    // The log, or a log the shell routine before spooled beside it.
    const bool moving_in = half_moved(path(name), log_) ||
                           half_moved(path(name), log_ + "." + name);
    if ((preview && moving_in) || is_own_file(path(name), "the spooled log"))
      tosses.push_back(name);
    else
      clean = false;
  }
  return tosses;
}

bool Spool::archive(const std::string& entry) {
  const std::string day = path(kArchive) + "/" + day_of(entry);
  if (make_private_folder(path(kArchive).c_str()) < 0 || make_private_folder(day.c_str()) < 0 ||
      move(path(entry), archived(entry)) != 1) {
    say("cannot archive the reported log " + quoted(path(entry)));
    return false;
  }
  return true;
}

void Spool::rotate(size_t days) {
  std::vector<std::string> names, folders;
  if (!folder_entries(path(kArchive).c_str(), names)) return;
  for (const auto& n : names)
    if (n.size() == 8 && n.find_first_not_of("0123456789") == std::string::npos)
      folders.push_back(n);
  std::sort(folders.begin(), folders.end());
  for (size_t i = 0; i + days < folders.size(); ++i) {
    const std::string day = path(kArchive) + "/" + folders[i];
    std::vector<std::string> files;
    folder_entries(day.c_str(), files);
    for (const auto& f : files) remove_file((day + "/" + f).c_str());
    remove_folder(day.c_str());
  }
}

std::string Spool::scratch(const char* name) const {
  const std::string p = path(name);
  remove_file(p.c_str());
  return p;
}

}  // namespace kel::day
