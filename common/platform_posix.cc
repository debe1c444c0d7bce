// The platform's calls on POSIX systems (Linux first of all).
#include <dirent.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform.h"
#include "platform_impl.h"

namespace kel {

using impl::wait_again;

const char impl::kFolderSeparators[] = "/";

namespace {

// Whether a call failed for want of the call itself on this file system.
bool unsupported(int e) { return e == ENOSYS || e == ENOTSUP || e == EOPNOTSUPP; }

// Closes a descriptor after a failure already met, which the caller reports:
// errno stays that failure's.
void close_after_failure(int fd) {
  const int e = errno;
  close(fd);
  errno = e;
}

// Opens the folder that holds path, for a lock on it or a sync of it.
int open_folder_of(const char* path) {
  const std::string folder = folder_of(path);
  return open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

bool lock_file(int fd, bool exclusive, bool regular) {
  if (!regular) return true;
  for (int i = 0;; ++i) {
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (!wait_again(i)) return false;
  }
}

bool lock_first_byte(int fd) {
  for (int i = 0;; ++i) {
    struct flock byte = {};
    byte.l_type = F_RDLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = 0;
    byte.l_len = 1;
    if (fcntl(fd, F_SETLK, &byte) == 0) return true;
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) return false;
    if (!wait_again(i)) return false;
  }
}

void unlock_first_byte(int fd) {
  struct flock byte = {};
  byte.l_type = F_UNLCK;
  byte.l_whence = SEEK_SET;
  byte.l_start = 0;
  byte.l_len = 1;
  // A lock that cannot be given back goes with the descriptor's close.
  fcntl(fd, F_SETLK, &byte);
}

int open_read(const char* path) { return open(path, O_RDONLY | O_CLOEXEC); }

int open_read_plain(const char* path) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close_after_failure(fd);
    return -1;
  }
  return fd;
}

int open_update(const char* path) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close_after_failure(fd);
    return -1;
  }
  if (S_ISFIFO(st.st_mode)) {
    // Opened for reading too, a pipe would take the section into its own
    // buffer and lose it at exit; for writing alone, the open waits for the
    // pipe's reader.
    if (close(fd) != 0) return -1;
    fd = open(path, O_WRONLY | O_CLOEXEC);
  }
  return fd;
}

int open_or_create(const char* path) {
  return open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
}

int create_temp_beside(const char* beside, std::string& name) {
  name = folder_of(beside) + ".kel-XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) return -1;
  // mkstemp makes the file private; a bulletin is made as any new file is.
  // FAT keeps no modes; there the file is as the mount makes every file.
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0 && !unsupported(errno)) {
    close_after_failure(fd);
    unlink(name.c_str());
    return -1;
  }
  return fd;
}

int open_scratch(const char* beside) {
  // Beside the bulletin, the scratch shares its room and its fate; the
  // system's folder may be small, full or read-only.
  std::string folder = folder_of(beside);
#ifdef O_TMPFILE
  int fd = open(folder.empty() ? "." : folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  for (const std::string& where : {folder, std::string(P_tmpdir "/")}) {
    std::string name = where + ".kel-XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) continue;
    // A scratch that keeps its name would outlive the run.
    if (unlink(name.c_str()) == 0) return fd;
    close_after_failure(fd);
    return -1;
  }
  return -1;
}

int link_new(const char* temp, const char* name) {
  if (link(temp, name) == 0) {
    // Once linked, the name may be in another run's hands: it stays, even
    // where temp cannot be removed.
    unlink(temp);
    return 1;
  }
  if (errno == EEXIST) return 0;
  if (errno != EPERM && !unsupported(errno)) return -1;
  // FAT and exFAT have no hard links, and a rename replaces what it finds:
  // another run's new bulletin, with its section. So every run that gets
  // here checks and renames under a lock on the folder.
  int dir = open_folder_of(name);
  if (dir < 0) return -1;
  int result = -1;
  if (lock_file(dir, true, true)) {
    struct stat st;
    if (lstat(name, &st) == 0)
      result = 0;
    else if (errno == ENOENT)
      result = rename(temp, name) == 0 ? 1 : -1;
  }
  // The lock goes with the descriptor. Nothing was written through it, and
  // the name is given either way: a close that reports a failure changes
  // nothing of the result.
  close(dir);
  return result;
}

int rename_new(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 1;
  if (errno == EEXIST) return 0;
  if (errno != EINVAL && !unsupported(errno)) return -1;
#endif
  struct stat st;
  if (lstat(to, &st) == 0) return 0;
  if (errno != ENOENT) return -1;
  return rename(from, to) == 0 ? 1 : -1;
}

std::string absolute_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char here[PATH_MAX];
  if (!getcwd(here, sizeof here)) return "";
  const std::string folder = here;
  if (path.empty() || path == ".") return folder;
  return folder + (folder == "/" ? "" : "/") + (path.compare(0, 2, "./") == 0 ? path.substr(2) : path);
}

std::string user_name(uint64_t owner) {
  struct passwd entry, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(static_cast<uid_t>(owner), &entry, buffer, sizeof buffer, &found) == 0 && found)
    return found->pw_name;
  return std::to_string(owner);
}

bool name_behind_links(const char* path, std::string& name) {
  // Where the system names no bound, Linux's.
  long bound = sysconf(_SC_SYMLOOP_MAX);
  if (bound <= 0) bound = 40;
  name = path;
  for (long followed = 0;; ++followed) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (followed == bound) return false;
    char target[PATH_MAX];
    ssize_t n = readlink(name.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) == sizeof target) return false;
    // A relative link is relative to the folder that holds it.
    name = target[0] == '/' ? std::string(target, n) : folder_of(name) + std::string(target, n);
  }
}

bool leads_somewhere(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 || errno != ENOENT;
}

bool plain_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool remove_file(const char* path) { return unlink(path) == 0; }

bool path_info(const char* path, PathInfo& info) {
  info = PathInfo();
  struct stat st;
  if (lstat(path, &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  info.kind = S_ISLNK(st.st_mode)   ? PathInfo::kLink
              : S_ISDIR(st.st_mode) ? PathInfo::kFolder
              : S_ISREG(st.st_mode) ? PathInfo::kFile
                                    : PathInfo::kOther;
  info.owner = st.st_uid;
  info.mode = st.st_mode & 07777;
  info.links = st.st_nlink;
  info.device = st.st_dev;
  info.inode = st.st_ino;
  return true;
}

uint64_t own_user() { return geteuid(); }

bool keep_private(const char* folder) {
  return chmod(folder, 0700) == 0 || unsupported(errno) || errno == EPERM;
}

int make_folder(const char* path) {
  if (mkdir(path, 0777) == 0) return 1;
  return errno == EEXIST ? 0 : -1;
}

int make_private_folder(const char* path) {
  if (mkdir(path, 0700) == 0) return 1;
  return errno == EEXIST ? 0 : -1;
}

bool folder_entries(const char* path, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = opendir(path);
  if (!dir) return false;
  errno = 0;
  while (struct dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const bool ok = errno == 0;
  return closedir(dir) == 0 && ok;
}

bool remove_folder(const char* path) { return rmdir(path) == 0; }

FolderWalk::~FolderWalk() {
  if (handle_) closedir(static_cast<DIR*>(handle_));
}

bool FolderWalk::open(const char* path) {
  if (handle_ && closedir(static_cast<DIR*>(handle_)) != 0) {
    handle_ = nullptr;
    failed_ = true;
    return false;
  }
  handle_ = opendir(path);
  failed_ = !handle_;
  return handle_ != nullptr;
}

bool FolderWalk::next(std::string& name) {
  if (!handle_) return false;
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(static_cast<DIR*>(handle_));
    if (!e) {
      failed_ = errno != 0;
      return false;
    }
    name = e->d_name;
    if (name != "." && name != "..") return true;
  }
}

bool make_temp_folder(std::string& path) {
  const char* base = getenv("TMPDIR");
  std::string name = std::string(base && *base ? base : P_tmpdir) + "/kelday-XXXXXX";
  if (!mkdtemp(name.data())) return false;
  path = name;
  return true;
}

int open_read_no_link(const char* path) {
  return open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

int create_new(const char* path) {
  return open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int64_t read_some(int fd, void* buf, size_t n) {
  for (;;) {
    ssize_t got = read(fd, buf, n);
    if (got >= 0 || errno != EINTR || caught_signal()) return got;
  }
}

int64_t read_at(int fd, void* buf, size_t n, int64_t offset) {
  for (;;) {
    ssize_t got = pread(fd, buf, n, offset);
    if (got >= 0 || errno != EINTR || caught_signal()) return got;
  }
}

bool write_all(int fd, const void* buf, size_t n, size_t* written) {
  if (written) *written = 0;
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t done = write(fd, p, n);
    if (done < 0 && errno == EINTR && !caught_signal()) continue;
    if (done <= 0) return false;
    if (written) *written += done;
    p += done;
    n -= done;
  }
  return true;
}

bool write_at(int fd, const void* buf, size_t n, int64_t offset,
              size_t* written) {
  if (written) *written = 0;
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t done = pwrite(fd, p, n, offset);
    if (done < 0 && errno == EINTR && !caught_signal()) continue;
    if (done <= 0) return false;
    if (written) *written += done;
    p += done;
    n -= done;
    offset += done;
  }
  return true;
}

bool seek_start(int fd) { return lseek(fd, 0, SEEK_SET) == 0; }

int64_t end_offset(int fd) { return lseek(fd, 0, SEEK_END); }

bool truncate_to(int fd, int64_t size) {
  for (;;) {
    if (ftruncate(fd, size) == 0) return true;
    if (errno != EINTR || caught_signal()) return false;
  }
}

bool sync_file(int fd) {
  if (fsync(fd) == 0) return true;
  // Devices and pipes cannot be synced and need not be, nor can files where
  // the file system has no such call.
  return errno == EINVAL || errno == EROFS || unsupported(errno);
}

bool sync_folder(const char* path) {
  int dir = open_folder_of(path);
  if (dir < 0) return false;
  const bool ok = fsync(dir) == 0 || errno == EINVAL || errno == EROFS || unsupported(errno);
  return close(dir) == 0 && ok;
}

bool close_file(int fd) { return close(fd) == 0; }

bool file_info(int fd, FileInfo& info) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  info.regular = S_ISREG(st.st_mode);
  info.directory = S_ISDIR(st.st_mode);
  info.size = st.st_size;
  info.modified = st.st_mtime;
  // Only files on disk can be one of the run's files under another name; two
  // devices such as /dev/null hold nothing to lose.
  info.device = info.regular ? st.st_dev : 0;
  info.inode = info.regular ? st.st_ino : 0;
  info.links = st.st_nlink;
  return true;
}

bool copy_identity(int from, int to) {
  struct stat old, now;
  if (fstat(from, &old) != 0 || fstat(to, &now) != 0) return false;
  // The owner first: a change of owner clears the setuid and setgid bits.
  if ((old.st_uid != now.st_uid || old.st_gid != now.st_gid) &&
      fchown(to, old.st_uid, old.st_gid) != 0)
    return false;
  if ((old.st_mode & 07777) != (now.st_mode & 07777) && fchmod(to, old.st_mode & 07777) != 0)
    return false;
  ssize_t size = flistxattr(from, nullptr, 0);
  if (size < 0) return errno == ENOTSUP || errno == ENOSYS;
  std::string names(static_cast<size_t>(size), '\0');
  size = flistxattr(from, names.data(), names.size());
  if (size < 0) return false;
  std::string value;
  for (size_t at = 0; at < static_cast<size_t>(size); at += strlen(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    ssize_t n = fgetxattr(from, name, nullptr, 0);
    if (n < 0) return false;
    value.resize(static_cast<size_t>(n));
    n = fgetxattr(from, name, value.data(), value.size());
    if (n < 0 || fsetxattr(to, name, value.data(), static_cast<size_t>(n), 0) != 0) return false;
  }
  return true;
}

bool replace_file(const char* temp, const char* name) { return rename(temp, name) == 0; }

void binary_stdout() {}

void binary_stdin() {}

void binary_stderr() {}

// glibc raises its threshold for a block of its own to the largest block
// freed, and keeps freed memory up to twice that: setting both fixes them.
void give_back_freed_memory() {
#if defined(__GLIBC__)
  constexpr int kLarge = 128 << 10;
  mallopt(M_MMAP_THRESHOLD, kLarge);
  mallopt(M_TRIM_THRESHOLD, kLarge);
#endif
}

LocalTime local_time(int64_t t) {
  time_t when = static_cast<time_t>(t);
  tzset();
  struct tm tm = {};
  // It fails only for a time beyond the years an int holds, which no clock
  // of a run gives.
  localtime_r(&when, &tm);
  return {tm.tm_year + 1900, tm.tm_mon, tm.tm_mday, tm.tm_hour,
          tm.tm_min, tm.tm_sec, tm.tm_wday};
}

bool catch_signals() {
  struct sigaction sa = {};
  sa.sa_handler = impl::note_signal;
  if (sigemptyset(&sa.sa_mask) != 0) return false;
  sa.sa_flags = 0;  // no restart: a blocked write returns and the run ends
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    if (sigaction(sig, &sa, nullptr) != 0) return false;
  return signal(SIGPIPE, SIG_IGN) != SIG_ERR && signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
}

void die_by_signal(int sig) {
  // Where the signal cannot end the process, the exit below stands for it.
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  std::_Exit(128 + sig);
}


}  // namespace kel
