#include "platform.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <windows.h>
#else
#include <dirent.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace kel {

int lock_wait_seconds = 60;

namespace {

volatile std::sig_atomic_t g_caught = 0;

extern "C" void note_signal(int sig) { g_caught = sig; }

// Whether a wait for a file goes on after its attempt-th try: it naps
// between tries, and ends when lock_wait_seconds have passed or a signal
// that ends the run was caught.
bool wait_again(int attempt) {
  if (attempt >= lock_wait_seconds * 20 || g_caught) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return true;
}

}  // namespace

int caught_signal() { return g_caught; }

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of(
#ifdef _WIN32
      "/\\:"
#else
      "/"
#endif
  );
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool lock_file(int fd, bool exclusive, bool regular) {
  if (!regular) return true;
  for (int i = 0;; ++i) {
#ifdef _WIN32
    // Windows locks keep other processes from reading the locked bytes, so
    // the lock stands on one byte far behind any data: it serialises the runs
    // and hides nothing from the BBS.
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    OVERLAPPED where = {};
    where.OffsetHigh = 0x7FFFFFFF;
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
    if (exclusive) flags |= LOCKFILE_EXCLUSIVE_LOCK;
    if (LockFileEx(h, flags, 0, 1, 0, &where)) return true;
    if (GetLastError() != ERROR_LOCK_VIOLATION) return false;
#else
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
#endif
    if (!wait_again(i)) return false;
  }
}

bool lock_first_byte(int fd) {
  for (int i = 0;; ++i) {
#ifdef _WIN32
    // A shared lock lets every process read the byte, and keeps a tosser
    // from locking it, or writing it, until it is given back.
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    OVERLAPPED where = {};
    if (LockFileEx(h, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) return true;
    if (GetLastError() != ERROR_LOCK_VIOLATION) return false;
#else
    struct flock byte = {};
    byte.l_type = F_RDLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = 0;
    byte.l_len = 1;
    if (fcntl(fd, F_SETLK, &byte) == 0) return true;
    if (errno != EACCES && errno != EAGAIN && errno != EINTR) return false;
#endif
    if (!wait_again(i)) return false;
  }
}

void unlock_first_byte(int fd) {
#ifdef _WIN32
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  OVERLAPPED where = {};
  UnlockFileEx(h, 0, 1, 0, &where);
#else
  struct flock byte = {};
  byte.l_type = F_UNLCK;
  byte.l_whence = SEEK_SET;
  byte.l_start = 0;
  byte.l_len = 1;
  fcntl(fd, F_SETLK, &byte);
#endif
}

#ifdef _WIN32

namespace {

// Opens path with the given access, granting every share, and gives the
// handle a descriptor. A BBS that shows the file may deny writers or hold it
// with DELETE access, and a run that renames a new bulletin into place holds
// it so for a moment; the open waits for such a holder as for a lock, within
// lock_wait_seconds. Returns a descriptor or -1 with errno set.
int open_shared(const char* path, DWORD access, DWORD disposition) {
  for (int i = 0;; ++i) {
    HANDLE h = CreateFileA(path, access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
      if (fd < 0) CloseHandle(h);
      return fd;
    }
    DWORD e = GetLastError();
    if (e != ERROR_SHARING_VIOLATION || !wait_again(i)) {
      errno = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ENOENT
              : e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION ? EACCES
                                                                         : EIO;
      return -1;
    }
  }
}

}  // namespace

int open_read(const char* path) {
  return open_shared(path, GENERIC_READ, OPEN_EXISTING);
}

int open_update(const char* path) {
  int fd = open_shared(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (fd < 0 && GetLastError() == ERROR_ACCESS_DENIED)
    fd = open_shared(path, GENERIC_WRITE, OPEN_EXISTING);
  return fd;
}

int open_or_create(const char* path) {
  return open_shared(path, GENERIC_WRITE, OPEN_ALWAYS);
}

int create_temp_beside(const char* beside, std::string& name) {
  const std::string folder = folder_of(beside);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    snprintf(suffix, sizeof suffix, ".kel%08lx.tmp",
             static_cast<unsigned long>(GetTickCount() * 2654435761u + attempt +
                                        GetCurrentProcessId()));
    name = folder + suffix;
    int fd = _sopen(name.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY,
                    _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

int open_scratch(const char* beside) {
  // The file goes when its last descriptor closes, also at a kill.
  auto open_in = [](const std::string& folder) {
    char name[MAX_PATH + 1];
    if (GetTempFileNameA(folder.c_str(), "kel", 0, name) == 0) return -1;
    int fd = _sopen(name, _O_RDWR | _O_BINARY | _O_TRUNC | _O_TEMPORARY | _O_SHORT_LIVED,
                    _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (fd < 0) DeleteFileA(name);
    return fd;
  };
  std::string folder = folder_of(beside);
  int fd = open_in(folder.empty() ? "." : folder);
  if (fd >= 0) return fd;
  char temp[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof temp, temp);
  return n == 0 || n > MAX_PATH ? -1 : open_in(temp);
}

int publish_new(const char* temp, const char* name) {
  if (MoveFileExA(temp, name, MOVEFILE_WRITE_THROUGH)) return 1;
  DWORD e = GetLastError();
  return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? 0 : -1;
}

int rename_new(const char* from, const char* to) { return publish_new(from, to); }

std::string absolute_path(const std::string& path) {
  char full[MAX_PATH + 1];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return n == 0 || n > MAX_PATH ? "" : std::string(full, n);
}

std::string user_name(uint64_t owner) { return std::to_string(owner); }

bool path_exists(const char* path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool plain_file(const char* path) {
  const DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool name_behind_links(const char* path, std::string& name) {
  name = path;
  return true;
}

bool remove_file(const char* path) { return _unlink(path) == 0; }

bool path_info(const char* path, PathInfo& info) {
  info = PathInfo();
  DWORD a = GetFileAttributesA(path);
  if (a == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
  }
  info.kind = a & FILE_ATTRIBUTE_DIRECTORY ? PathInfo::kFolder : PathInfo::kFile;
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Only a symbolic link or a junction leads elsewhere; a file that a
    // cloud or deduplicating store keeps is one as any other.
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(path, &found);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    if (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
        found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)
      info.kind = PathInfo::kLink;
  }
  return true;
}

uint64_t own_user() { return 0; }

bool keep_private(const char*) { return true; }

int make_folder(const char* path) {
  if (CreateDirectoryA(path, nullptr)) return 1;
  return GetLastError() == ERROR_ALREADY_EXISTS ? 0 : -1;
}

int make_private_folder(const char* path) { return make_folder(path); }

bool folder_entries(const char* path, std::vector<std::string>& names) {
  names.clear();
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((std::string(path) + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(h, &found));
  bool ok = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(h);
  return ok;
}

FolderWalk::~FolderWalk() {
  if (handle_) FindClose(static_cast<HANDLE>(handle_));
}

bool FolderWalk::open(const char* path) {
  if (handle_) FindClose(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  pending_ = false;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((std::string(path) + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    // A folder without a single entry, not even ".", is an empty one.
    failed_ = GetLastError() != ERROR_FILE_NOT_FOUND;
    return !failed_;
  }
  handle_ = h;
  first_ = found.cFileName;
  pending_ = true;
  return true;
}

bool FolderWalk::next(std::string& name) {
  for (;;) {
    if (pending_) {
      pending_ = false;
      name = first_;
    } else {
      WIN32_FIND_DATAA found;
      if (!handle_) return false;
      if (!FindNextFileA(static_cast<HANDLE>(handle_), &found)) {
        failed_ = GetLastError() != ERROR_NO_MORE_FILES;
        return false;
      }
      name = found.cFileName;
    }
    if (name != "." && name != "..") return true;
  }
}

bool remove_folder(const char* path) { return RemoveDirectoryA(path) != 0; }

bool make_temp_folder(std::string& path) {
  char temp[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n > MAX_PATH) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    snprintf(name, sizeof name, "kelday%08lx",
             static_cast<unsigned long>(GetTickCount() * 2654435761u + attempt +
                                        GetCurrentProcessId()));
    path = std::string(temp) + name;
    if (CreateDirectoryA(path.c_str(), nullptr)) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

int open_read_no_link(const char* path) {
  PathInfo info;
  if (!path_info(path, info) || info.kind == PathInfo::kLink) return -1;
  return open_read(path);
}

int create_new(const char* path) {
  return open_shared(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
}

int64_t read_some(int fd, void* buf, size_t n) {
  if (n > 1u << 30) n = 1u << 30;
  return _read(fd, buf, static_cast<unsigned>(n));
}

int64_t read_at(int fd, void* buf, size_t n, int64_t offset) {
  if (_lseeki64(fd, offset, SEEK_SET) != offset) return -1;
  return read_some(fd, buf, n);
}

// Writes at the file position, counting what was written in *written.
bool write_counted(int fd, const void* buf, size_t n, size_t* written) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    int chunk = n > (1u << 30) ? 1 << 30 : static_cast<int>(n);
    int done = _write(fd, p, chunk);
    if (done <= 0) return false;
    *written += done;
    p += done;
    n -= done;
  }
  return true;
}

bool write_all(int fd, const void* buf, size_t n, size_t* written) {
  size_t done = 0;
  bool ok = write_counted(fd, buf, n, &done);
  if (written) *written = done;
  return ok;
}

bool write_at(int fd, const void* buf, size_t n, int64_t offset,
              size_t* written) {
  size_t done = 0;
  bool ok = _lseeki64(fd, offset, SEEK_SET) == offset &&
            write_counted(fd, buf, n, &done);
  if (written) *written = done;
  return ok;
}

bool seek_start(int fd) { return _lseeki64(fd, 0, SEEK_SET) == 0; }

int64_t end_offset(int fd) { return _lseeki64(fd, 0, SEEK_END); }

bool truncate_to(int fd, int64_t size) { return _chsize_s(fd, size) == 0; }

bool sync_file(int fd) { return _commit(fd) == 0; }

bool sync_folder(const char*) { return true; }

bool close_file(int fd) { return _close(fd) == 0; }

bool file_info(int fd, FileInfo& info) {
  struct _stati64 st;
  if (_fstati64(fd, &st) != 0) return false;
  info.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  info.directory = (st.st_mode & _S_IFMT) == _S_IFDIR;
  info.size = st.st_size;
  info.modified = st.st_mtime;
  BY_HANDLE_FILE_INFORMATION id;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (info.regular && GetFileInformationByHandle(h, &id)) {
    info.device = id.dwVolumeSerialNumber;
    info.inode = uint64_t{id.nFileIndexHigh} << 32 | id.nFileIndexLow;
    info.links = id.nNumberOfLinks;
  } else {
    // Devices and pipes have no file index; none of them is one of the
    // run's files on disk.
    info.device = 0;
    info.inode = 0;
  }
  return true;
}

// A new file in a folder gets the folder's access list, which is what the
// old one had unless someone gave it its own.
bool copy_identity(int, int) { return true; }

bool replace_file(const char* temp, const char* name) {
  for (int i = 0;; ++i) {
    if (MoveFileExA(temp, name, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    DWORD e = GetLastError();
    if ((e != ERROR_SHARING_VIOLATION && e != ERROR_ACCESS_DENIED) || !wait_again(i))
      return false;
  }
}

void binary_stdout() { _setmode(_fileno(stdout), _O_BINARY); }

void binary_stdin() { _setmode(_fileno(stdin), _O_BINARY); }

void binary_stderr() { _setmode(_fileno(stderr), _O_BINARY); }

LocalTime local_time(int64_t t) {
  __time64_t when = t;
  struct tm tm = {};
  _localtime64_s(&tm, &when);
  return {tm.tm_year + 1900, tm.tm_mon, tm.tm_mday, tm.tm_hour,
          tm.tm_min, tm.tm_sec, tm.tm_wday};
}

void catch_signals() {
  signal(SIGINT, note_signal);
  signal(SIGTERM, note_signal);
  signal(SIGBREAK, note_signal);
}

void die_by_signal(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
  std::_Exit(128 + sig);
}

#else  // POSIX

namespace {

// Whether a call failed for want of the call itself on this file system.
bool unsupported(int e) { return e == ENOSYS || e == ENOTSUP || e == EOPNOTSUPP; }

}  // namespace

int open_read(const char* path) { return open(path, O_RDONLY | O_CLOEXEC); }

int open_update(const char* path) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = open(path, O_WRONLY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    // Opened for reading too, a pipe would take the section into its own
    // buffer and lose it at exit; for writing alone, the open waits for the
    // pipe's reader.
    close(fd);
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
    close(fd);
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
    if (fd >= 0) {
      unlink(name.c_str());
      return fd;
    }
  }
  return -1;
}

int publish_new(const char* temp, const char* name) {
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
  const std::string folder = folder_of(name);
  int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  int result = -1;
  if (lock_file(dir, true, true)) {
    struct stat st;
    if (lstat(name, &st) == 0)
      result = 0;
    else if (errno == ENOENT)
      result = rename(temp, name) == 0 ? 1 : -1;
  }
  close(dir);  // and with it the lock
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

bool path_exists(const char* path) {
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
  closedir(dir);
  return ok;
}

bool remove_folder(const char* path) { return rmdir(path) == 0; }

FolderWalk::~FolderWalk() {
  if (handle_) closedir(static_cast<DIR*>(handle_));
}

bool FolderWalk::open(const char* path) {
  if (handle_) closedir(static_cast<DIR*>(handle_));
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
  const std::string folder = folder_of(path);
  int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  bool ok = fsync(dir) == 0 || errno == EINVAL || errno == EROFS || unsupported(errno);
  close(dir);
  return ok;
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

LocalTime local_time(int64_t t) {
  time_t when = static_cast<time_t>(t);
  tzset();
  struct tm tm = {};
  localtime_r(&when, &tm);
  return {tm.tm_year + 1900, tm.tm_mon, tm.tm_mday, tm.tm_hour,
          tm.tm_min, tm.tm_sec, tm.tm_wday};
}

void catch_signals() {
  struct sigaction sa = {};
  sa.sa_handler = note_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a blocked write returns and the run ends
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void die_by_signal(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  std::_Exit(128 + sig);
}

#endif

bool same_file(const FileInfo& a, const FileInfo& b) {
  return (a.device | a.inode) != 0 && a.device == b.device && a.inode == b.inode;
}

bool same_file(const PathInfo& a, const PathInfo& b) {
  return a.kind == PathInfo::kFile && b.kind == PathInfo::kFile && a.inode != 0 &&
         a.device == b.device && a.inode == b.inode;
}

}  // namespace kel
