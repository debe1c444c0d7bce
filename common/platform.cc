// What the platforms share: the paths, the wait for a lock and the caught
// signal. The calls themselves are in platform_posix.cc and
// platform_win32.cc.
#include "platform.h"

#include <chrono>
#include <csignal>
#include <thread>

#include "platform_impl.h"

namespace kel {

int lock_wait_seconds = 60;

namespace {

// The handler may interrupt any code, so it only stores into this type, which a signal can write
// whole.
volatile std::sig_atomic_t g_caught = 0;

size_t last_separator(const std::string& path) {
  return path.find_last_of(impl::kFolderSeparators);
}

}  // namespace

namespace impl {

extern "C" void note_signal(int sig) { g_caught = sig; }

bool wait_again(int attempt) {
  // Twenty naps of 50 ms make a second: 60 seconds allow 1200 naps, and 0 allows a single try.
  if (attempt >= lock_wait_seconds * 20 || g_caught) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return true;
}

}  // namespace impl

int caught_signal() { return g_caught; }

std::string folder_of(const std::string& path) {
  const size_t at = last_separator(path);
  // The separator stays with the folder, so "/a" gives "/" and not "".
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

std::string name_of(const std::string& path) {
  const size_t at = last_separator(path);
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string join(const std::string& folder, const std::string& name) {
  // On Windows "C:" already ends with a separator, so "C:" and "x" give "C:x".
  if (folder.empty() || last_separator(folder) == folder.size() - 1) return folder + name;
  return folder + "/" + name;
}

bool name_taken(const std::string& path) {
  PathInfo info;
  // A failed look counts as taken.
  return !path_info(path.c_str(), info) || info.kind != PathInfo::kMissing;
}

bool same_file(const FileInfo& a, const FileInfo& b) {
  // file_info gives devices and pipes 0 for both numbers, so they never match.
  return (a.device | a.inode) != 0 && a.device == b.device && a.inode == b.inode;
}

bool same_file(const PathInfo& a, const PathInfo& b) {
  // On Windows path_info leaves inode 0, so no two names match there.
  return a.kind == PathInfo::kFile && b.kind == PathInfo::kFile && a.inode != 0 &&
         a.device == b.device && a.inode == b.inode;
}

}  // namespace kel
