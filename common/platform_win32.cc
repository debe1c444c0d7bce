// The platform's calls on Windows (built with mingw-w64).
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform.h"
#include "platform_impl.h"

namespace kel {

using impl::wait_again;

const char impl::kFolderSeparators[] = "/\\:";

namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

bool lock_file(int fd, bool exclusive, bool regular) {
  if (!regular) return true;
  for (int i = 0;; ++i) {
    // Windows locks keep other processes from reading the locked bytes, so
    // the lock stands on one byte far behind any data: it serialises the runs
    // and hides nothing from the BBS.
    OVERLAPPED where = {};
    where.OffsetHigh = 0x7FFFFFFF;
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
    if (exclusive) flags |= LOCKFILE_EXCLUSIVE_LOCK;
    if (LockFileEx(handle_of(fd), flags, 0, 1, 0, &where)) return true;
    if (GetLastError() != ERROR_LOCK_VIOLATION) return false;
    if (!wait_again(i)) return false;
  }
}

bool lock_first_byte(int fd) {
  for (int i = 0;; ++i) {
    // A shared lock lets every process read the byte, and keeps a tosser
    // from locking it, or writing it, until it is given back.
    OVERLAPPED where = {};
    if (LockFileEx(handle_of(fd), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) return true;
    if (GetLastError() != ERROR_LOCK_VIOLATION) return false;
    if (!wait_again(i)) return false;
  }
}

void unlock_first_byte(int fd) {
  OVERLAPPED where = {};
  // A lock that cannot be given back goes with the file's close.
  UnlockFileEx(handle_of(fd), 0, 1, 0, &where);
}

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

int open_read_plain(const char* path) {
  const int fd = open_read(path);
  FileInfo info;
  if (fd >= 0 && (!file_info(fd, info) || !info.regular)) {
    _close(fd);
    return -1;
  }
  return fd;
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

int link_new(const char* temp, const char* name) {
  if (MoveFileExA(temp, name, MOVEFILE_WRITE_THROUGH)) return 1;
  DWORD e = GetLastError();
  return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ? 0 : -1;
}

int rename_new(const char* from, const char* to) { return link_new(from, to); }

std::string absolute_path(const std::string& path) {
  char full[MAX_PATH + 1];
  const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return n == 0 || n > MAX_PATH ? "" : std::string(full, n);
}

std::string user_name(uint64_t owner) { return std::to_string(owner); }

bool leads_somewhere(const char* path) {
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
    if (h == INVALID_HANDLE_VALUE || !FindClose(h)) return false;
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
  const bool ok = GetLastError() == ERROR_NO_MORE_FILES;
  return FindClose(h) && ok;
}

namespace {

// A walk's state: Windows hands out the first name at the open.
struct Walk {
  HANDLE h;
  bool pending;
  std::string first;
};

// Ends the walk; false when its handle could not be closed.
bool end_walk(void*& handle) {
  Walk* walk = static_cast<Walk*>(handle);
  handle = nullptr;
  if (!walk) return true;
  const bool closed = FindClose(walk->h);
  delete walk;
  return closed;
}

}  // namespace

FolderWalk::~FolderWalk() {
  // A folder that was only read loses nothing at its close.
  end_walk(handle_);
}

bool FolderWalk::open(const char* path) {
  if (!end_walk(handle_)) {
    failed_ = true;
    return false;
  }
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((std::string(path) + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    // A folder without a single entry, not even ".", is an empty one.
    failed_ = GetLastError() != ERROR_FILE_NOT_FOUND;
    return !failed_;
  }
  handle_ = new Walk{h, true, found.cFileName};
  failed_ = false;
  return true;
}

bool FolderWalk::next(std::string& name) {
  Walk* walk = static_cast<Walk*>(handle_);
  if (!walk) return false;
  for (;;) {
    if (walk->pending) {
      walk->pending = false;
      name = walk->first;
    } else {
      WIN32_FIND_DATAA found;
      if (!FindNextFileA(walk->h, &found)) {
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
  if (info.regular && GetFileInformationByHandle(handle_of(fd), &id)) {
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

// The Windows heap takes a block of about a megabyte or more from the system
// for itself, and gives it back when it is freed.
void give_back_freed_memory() {}

LocalTime local_time(int64_t t) {
  __time64_t when = t;
  struct tm tm = {};
  // It fails only for a time before 1970 or after 3000, which no clock of a
  // run gives.
  _localtime64_s(&tm, &when);
  return {tm.tm_year + 1900, tm.tm_mon, tm.tm_mday, tm.tm_hour,
          tm.tm_min, tm.tm_sec, tm.tm_wday};
}

bool catch_signals() {
  for (int sig : {SIGINT, SIGTERM, SIGBREAK})
    if (signal(sig, impl::note_signal) == SIG_ERR) return false;
  return true;
}

void die_by_signal(int sig) {
  // Where the signal cannot end the process, the exit below stands for it.
  signal(sig, SIG_DFL);
  raise(sig);
  std::_Exit(128 + sig);
}

}  // namespace kel
