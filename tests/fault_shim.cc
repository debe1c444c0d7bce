// Preloaded into a run of a tool to make its file calls fail, as a full disk
// or a failing drive would, or to stop the run at one of them. It counts the
// read, write, fsync, fdatasync and ftruncate calls on files (not on
// standard input, output and error), the calls that change a name (rename,
// renameat, renameat2, link, linkat, unlink, unlinkat, mkdir, mkdirat,
// mkdtemp, rmdir) and the opens of folders (O_DIRECTORY), on which a
// folder's sync rests; the variables say what happens at the n-th of them:
//   KEL_FAULT_AT      that call fails;
//   KEL_FAULT_FROM    that call and every one after it fail, as a drive
//                     that has gone does;
//   KEL_KILL_AT       the run is killed with SIGKILL just before it, as a
//                     kill -9 or a power loss would stop it;
//   KEL_CUT_AT        a write that crosses a page boundary writes up to the
//                     first one, and then the run is killed: what a kill can
//                     do in the middle of a write; any other call is killed
//                     before it;
//   KEL_PAUSE         (any value) the run stops itself with SIGSTOP before
//                     every call, so that a test can look at its files; the
//                     programs it starts do not, as the test waits for the
//                     run alone;
//   KEL_TRACE         names a file that gets a line per call, and per open,
//                     which is not counted: its name and the file it is made
//                     on, before the call is made.
// The trace also holds what a check of durability needs, in lines of fields
// separated by tabs: after each call that changes a name or syncs,
//   =  N  PID  PROGRAM  CALL  RESULT  PATH [PATH]
// with RESULT 0 or the error's name (EEXIST), and each path made absolute
// through the folder it is in as the system names it (for rename and link
// the old name, then the new); for fsync and fdatasync the paths are the
// kind of the file synced (folder, file or other) and its name. A process's
// exit through exit() or main's return gives
//   =  -  PID  PROGRAM  exit  STATUS
// and a call of the C library that changes names or data without being
// counted (symlink, truncate, creat, remove, a stream opened for writing,
// writev, sendfile, a raw syscall of a counted call, ...) gives
//   !  PID  PROGRAM  CALL  PATH
// so that a test can tell that nothing passed the count unseen.
// KEL_NO_RENAMEAT2 (EINVAL or ENOSYS) makes renameat2 fail so, without
// renaming, as a file system without it or an older kernel does.
// KEL_SHARED_COUNT names a file that holds the count for a run and every
// program it starts, so that the n-th call is the n-th of them all, and
// KEL_KILL_GROUP makes a kill end the process group instead of the caller.
// At a normal exit it writes how many calls there were to the file
// KEL_FAULT_CALLS names. KEL_FAULT_ALLOC_AT fails the n-th allocation of
// 32 KiB or more instead, as a machine out of memory would; KEL_FAULT_ALLOCS
// receives their count. KEL_FAULT_FOLDER makes every new file in those
// folders fail to be made, as in a full or read-only one. The clock stands
// at the tests' fixed time, Thu Mar 05 09:05:03 1992 UTC.
// The shim defines the calls that a fortified C library would define inline
// in its headers for clang.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>
#include <string>

namespace {

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using Open = int (*)(const char*, int, ...);
using Write = ssize_t (*)(int, const void*, size_t);
using PWrite = ssize_t (*)(int, const void*, size_t, off64_t);

long setting(const char* variable) {
  const char* s = getenv(variable);
  return s ? atol(s) : 0L;
}

struct Settings {
  long fault_at = setting("KEL_FAULT_AT");
  long fault_from = setting("KEL_FAULT_FROM");
  long kill_at = setting("KEL_KILL_AT");
  long cut_at = setting("KEL_CUT_AT");
  bool pause = take_pause();
  const char* trace = getenv("KEL_TRACE");
  bool kill_group = getenv("KEL_KILL_GROUP") != nullptr;

  static bool take_pause() {
    const bool pause = getenv("KEL_PAUSE") != nullptr;
    unsetenv("KEL_PAUSE");
    return pause;
  }
};
const Settings& settings() {
  static Settings s;
  return s;
}
// Read when the run begins, before it can start another program.
__attribute__((constructor)) void read_settings() { settings(); }

long g_calls = 0;

// The count of calls: this process's own, or the one it shares with the
// programs of its run.
long* counter() {
  static long* shared = [] () -> long* {
    const char* path = getenv("KEL_SHARED_COUNT");
    if (!path) return nullptr;
    int fd = next<Open>("open")(path, O_RDWR | O_CREAT, 0644);
    if (fd < 0) return nullptr;
    using Truncate = int (*)(int, off_t);
    if (lseek(fd, 0, SEEK_END) < static_cast<off_t>(sizeof(long)))
      next<Truncate>("ftruncate")(fd, sizeof(long));
    void* p = mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<long*>(p);
  }();
  return shared ? shared : &g_calls;
}

[[noreturn]] void killed() {
  kill(settings().kill_group ? 0 : getpid(), SIGKILL);
  for (;;) pause();
}

// The name of the file an open descriptor is on.
std::string fd_target(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, n) : "";
}

void trace_line(const std::string& line) {
  const char* file = settings().trace;
  if (!file) return;
  int out = next<Open>("open")(file, O_WRONLY | O_CREAT | O_APPEND, 0644);
  const std::string whole = line + "\n";
  next<Write>("write")(out, whole.data(), whole.size());
  close(out);
}

void trace(const char* call, int fd, const char* path) {
  if (!settings().trace) return;
  trace_line(std::string(call) + " " + (path ? path : fd_target(fd)));
}

// Where path, given to a call beside the folder of dir, names a file: the
// folder made absolute and resolved as the system names it (as an fsync's
// descriptor shows it), so that a change and the sync of its folder can be
// matched; the name itself may be gone or not yet made.
std::string absolute(int dir, const char* path) {
  std::string p = path ? path : "";
  if (p.empty()) return dir == AT_FDCWD ? "" : fd_target(dir);  // AT_EMPTY_PATH
  if (p[0] != '/') {
    char cwd[4096];
    p = (dir == AT_FDCWD ? std::string(getcwd(cwd, sizeof cwd) ? cwd : "") : fd_target(dir)) +
        "/" + p;
  }
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  std::string folder = slash == 0 ? "/" : p.substr(0, slash);
  char real[4096];
  if (realpath(folder.c_str(), real)) folder = real;
  return (folder == "/" ? "" : folder) + "/" + p.substr(slash + 1);
}

long g_last_call = 0;  // the number of the call being made

std::string error_name(int err) {
  const char* name = strerrorname_np(err);
  return name ? name : std::to_string(err);
}

// The line of a counted call made, after it: what it returned, with the
// errno it left, and the files it changed or synced. errno stays as the call
// left it.
void done(const char* call, int result, int err, std::initializer_list<std::string> paths) {
  std::string line = "=\t" + std::to_string(g_last_call) + "\t" + std::to_string(getpid()) +
                     "\t" + program_invocation_short_name + "\t" + call + "\t" +
                     (result == 0 ? "0" : error_name(err));
  for (const auto& path : paths) line += "\t" + path;
  trace_line(line);
  errno = err;
}

// A call that changes names or data which no count sees, named alike for
// files of any size.
void uncounted(const char* call, const std::string& path) {
  std::string name = call;
  if (name.size() > 2 && name.compare(name.size() - 2, 2, "64") == 0) name.resize(name.size() - 2);
  trace_line("!\t" + std::to_string(getpid()) + "\t" + program_invocation_short_name + "\t" +
             name + "\t" + path);
}

void exit_line(int status, void*) {
  trace_line("=\t-\t" + std::to_string(getpid()) + "\t" + program_invocation_short_name +
             "\texit\t" + std::to_string(status));
}
__attribute__((constructor)) void trace_exit() {
  if (settings().trace) on_exit(exit_line, nullptr);
}

// Writes what a write at `offset` would write up to the first page boundary
// after it, if it crosses one, and kills the run.
[[noreturn]] void cut(int fd, const void* buf, size_t n, off64_t offset) {
  constexpr off64_t kPage = 4096;
  const off64_t boundary = (offset / kPage + 1) * kPage;
  if (buf && offset >= 0 && offset + static_cast<off64_t>(n) > boundary)
    next<PWrite>("pwrite64")(fd, buf, boundary - offset, offset);
  killed();
}

// Whether this call is one to fail; sets errno when it is. A write's bytes
// and offset are given for a cut.
bool fault(const char* call, int fd, const char* path, int err, const void* buf = nullptr,
           size_t n = 0, off64_t offset = -1) {
  if (fd >= 0 && fd <= 2) return false;
  const Settings& s = settings();
  const long calls = __atomic_add_fetch(counter(), 1, __ATOMIC_SEQ_CST);
  g_last_call = calls;
  trace(call, fd, path);
  if (s.pause) kill(getpid(), SIGSTOP);
  if (calls == s.kill_at) killed();
  if (calls == s.cut_at) cut(fd, buf, n, offset);
  if (calls != s.fault_at && (s.fault_from == 0 || calls < s.fault_from)) return false;
  errno = err;
  return true;
}

long g_allocs = 0;

void write_count(const char* variable, long count) {
  const char* path = getenv(variable);
  if (!path) return;
  int fd = next<Open>("open")(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char text[32];
  int n = snprintf(text, sizeof text, "%ld\n", count);
  next<Write>("write")(fd, text, n);
  close(fd);
}

struct Report {
  ~Report() {
    write_count("KEL_FAULT_CALLS", *counter());
    write_count("KEL_FAULT_ALLOCS", g_allocs);
  }
} report;

}  // namespace

// The trace's line of a call made. errno is taken first: making the paths
// may change it.
#define KEL_DONE(call, result, ...)                                     \
  do {                                                                  \
    const int err = errno;                                              \
    if (settings().trace) done(call, result, err, {__VA_ARGS__});       \
  } while (0)

#define KEL_SHIM(ret, name, params, args, fd, err)       \
  extern "C" ret name params {                           \
    static auto real = next<ret(*) params>(#name);       \
    if (fault(#name, fd, nullptr, err)) return -1;       \
    return real args;                                    \
  }

KEL_SHIM(ssize_t, read, (int f, void* b, size_t n), (f, b, n), f, EIO)
KEL_SHIM(ssize_t, pread, (int f, void* b, size_t n, off_t o), (f, b, n, o), f, EIO)
KEL_SHIM(ssize_t, pread64, (int f, void* b, size_t n, off64_t o), (f, b, n, o), f, EIO)
KEL_SHIM(int, ftruncate, (int f, off_t n), (f, n), f, EIO)
KEL_SHIM(int, ftruncate64, (int f, off64_t n), (f, n), f, EIO)

#define KEL_WRITE_SHIM(name, params, args, offset)                          \
  extern "C" ssize_t name params {                                          \
    static auto real = next<ssize_t(*) params>(#name);                      \
    if (fault(#name, f, nullptr, ENOSPC, b, n, offset)) return -1;          \
    return real args;                                                       \
  }

KEL_WRITE_SHIM(write, (int f, const void* b, size_t n), (f, b, n), lseek64(f, 0, SEEK_CUR))
KEL_WRITE_SHIM(pwrite, (int f, const void* b, size_t n, off_t o), (f, b, n, o), o)
KEL_WRITE_SHIM(pwrite64, (int f, const void* b, size_t n, off64_t o), (f, b, n, o), o)

// A sync names what it made lasting: a folder's sync makes its names last.
std::string kind_of(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return "other";
  return S_ISDIR(st.st_mode) ? "folder" : S_ISREG(st.st_mode) ? "file" : "other";
}

#define KEL_SYNC_SHIM(name)                                  \
  extern "C" int name(int f) {                               \
    static auto real = next<int (*)(int)>(#name);            \
    if (fault(#name, f, nullptr, EIO)) return -1;            \
    if (f >= 0 && f <= 2) return real(f);                    \
    const int result = real(f);                              \
    KEL_DONE(#name, result, kind_of(f), fd_target(f));       \
    return result;                                           \
  }

KEL_SYNC_SHIM(fsync)
KEL_SYNC_SHIM(fdatasync)

// The calls that change names. Each is traced under the name it makes or
// takes away, as given (the new one of a rename or link), and afterwards
// with what it returned and both its names made absolute. A move by link and
// unlink is two calls: a kill can come between them.
#define KEL_NAME_SHIM(name)                                                \
  extern "C" int name(const char* a, const char* b) {                     \
    static auto real = next<int (*)(const char*, const char*)>(#name);    \
    if (fault(#name, -1, b, EIO)) return -1;                               \
    const int result = real(a, b);                                         \
    KEL_DONE(#name, result, absolute(AT_FDCWD, a), absolute(AT_FDCWD, b)); \
    return result;                                                         \
  }

KEL_NAME_SHIM(rename)
KEL_NAME_SHIM(link)

extern "C" int renameat(int da, const char* a, int db, const char* b) {
  static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  if (fault("renameat", -1, b, EIO)) return -1;
  const int result = real(da, a, db, b);
  KEL_DONE("renameat", result, absolute(da, a), absolute(db, b));
  return result;
}

extern "C" int renameat2(int da, const char* a, int db, const char* b, unsigned flags) {
  static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  // A file system or kernel without it, for a test of what takes its place.
  static const int refused = [] {
    const char* s = getenv("KEL_NO_RENAMEAT2");
    return !s ? 0 : strcmp(s, "ENOSYS") == 0 ? ENOSYS : EINVAL;
  }();
  if (fault("renameat2", -1, b, EIO)) return -1;
  int result = -1;
  if (refused)
    errno = refused;
  else
    result = real(da, a, db, b, flags);
  KEL_DONE("renameat2", result, absolute(da, a), absolute(db, b));
  return result;
}

extern "C" int linkat(int da, const char* a, int db, const char* b, int flags) {
  static auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  if (fault("linkat", -1, b, EIO)) return -1;
  const int result = real(da, a, db, b, flags);
  KEL_DONE("linkat", result, absolute(da, a), absolute(db, b));
  return result;
}

#define KEL_PATH_SHIM(name, params, args, dir, path)                 \
  extern "C" int name params {                                       \
    static auto real = next<int(*) params>(#name);                   \
    if (fault(#name, -1, path, EIO)) return -1;                      \
    const int result = real args;                                    \
    KEL_DONE(#name, result, absolute(dir, path));                    \
    return result;                                                   \
  }

KEL_PATH_SHIM(unlink, (const char* p), (p), AT_FDCWD, p)
KEL_PATH_SHIM(unlinkat, (int d, const char* p, int f), (d, p, f), d, p)
KEL_PATH_SHIM(rmdir, (const char* p), (p), AT_FDCWD, p)
KEL_PATH_SHIM(mkdir, (const char* p, mode_t m), (p, m), AT_FDCWD, p)
KEL_PATH_SHIM(mkdirat, (int d, const char* p, mode_t m), (d, p, m), d, p)

extern "C" char* mkdtemp(char* templ) {
  static auto real = next<char* (*)(char*)>("mkdtemp");
  if (fault("mkdtemp", -1, templ, EIO)) return nullptr;
  char* made = real(templ);
  KEL_DONE("mkdtemp", made ? 0 : -1, absolute(AT_FDCWD, templ));
  return made;
}

// Whether a new file at path, or an unnamed one in the folder path, is in
// one of the folders that KEL_FAULT_FOLDER names, separated by colons.
bool in_faulty_folder(const char* path, bool is_folder) {
  static const char* folders = getenv("KEL_FAULT_FOLDER");
  if (!folders) return false;
  std::string where = path;
  if (!is_folder) {
    size_t slash = where.find_last_of('/');
    where = slash == std::string::npos ? "." : where.substr(0, slash);
  }
  char real[4096];
  if (realpath(where.c_str(), real)) where = real;
  const std::string list = std::string(":") + folders + ":";
  return list.find(":" + where + ":") != std::string::npos;
}

// An unnamed file's flags hold O_DIRECTORY too.
bool opens_folder(int flags) {
  return (flags & O_DIRECTORY) && (flags & __O_TMPFILE) != __O_TMPFILE;
}

// Whether an open is to go on: a folder's is counted, as the descriptor that
// syncs it; a new file in a faulty folder fails.
bool may_open(const char* call, int dir, const char* path, int flags) {
  if (opens_folder(flags)) return !fault(call, -1, path, EIO);
  trace("open", -1, path);
  if ((flags & (O_CREAT | __O_TMPFILE)) &&
      in_faulty_folder(absolute(dir, path).c_str(), (flags & __O_TMPFILE) == __O_TMPFILE)) {
    errno = ENOSPC;
    return false;
  }
  return true;
}

mode_t mode_of(int flags, va_list args) {
  return flags & (O_CREAT | __O_TMPFILE) ? va_arg(args, mode_t) : 0;
}

#define KEL_OPEN_SHIM(name)                                                  \
  extern "C" int name(const char* path, int flags, ...) {                   \
    static auto real = next<int (*)(const char*, int, ...)>(#name);         \
    va_list args;                                                            \
    va_start(args, flags);                                                   \
    const mode_t mode = mode_of(flags, args);                                \
    va_end(args);                                                            \
    if (!may_open("open-folder", AT_FDCWD, path, flags)) return -1;          \
    return real(path, flags, mode);                                          \
  }

KEL_OPEN_SHIM(open)
KEL_OPEN_SHIM(open64)

#define KEL_OPENAT_SHIM(name)                                                \
  extern "C" int name(int dir, const char* path, int flags, ...) {          \
    static auto real = next<int (*)(int, const char*, int, ...)>(#name);    \
    va_list args;                                                            \
    va_start(args, flags);                                                   \
    const mode_t mode = mode_of(flags, args);                                \
    va_end(args);                                                            \
    if (!may_open("openat-folder", dir, path, flags)) return -1;             \
    return real(dir, path, flags, mode);                                     \
  }

KEL_OPENAT_SHIM(openat)
KEL_OPENAT_SHIM(openat64)

// The checked opens of a build with _FORTIFY_SOURCE, which take no mode.
extern "C" int __open_2(const char* path, int flags) {
  return may_open("open-folder", AT_FDCWD, path, flags)
             ? next<int (*)(const char*, int)>("__open_2")(path, flags) : -1;
}
extern "C" int __open64_2(const char* path, int flags) {
  return may_open("open-folder", AT_FDCWD, path, flags)
             ? next<int (*)(const char*, int)>("__open64_2")(path, flags) : -1;
}
extern "C" int __openat_2(int dir, const char* path, int flags) {
  return may_open("openat-folder", dir, path, flags)
             ? next<int (*)(int, const char*, int)>("__openat_2")(dir, path, flags) : -1;
}
extern "C" int __openat64_2(int dir, const char* path, int flags) {
  return may_open("openat-folder", dir, path, flags)
             ? next<int (*)(int, const char*, int)>("__openat64_2")(dir, path, flags) : -1;
}

// Calls of the C library that change names or data behind the count: the
// library makes their system calls itself, or they write past write().
// Each is noted, and made as it is.
#define KEL_UNCOUNTED_SHIM(ret, name, params, args, shown)   \
  extern "C" ret name params {                               \
    static auto real = next<ret(*) params>(#name);           \
    if (settings().trace) uncounted(#name, shown);           \
    return real args;                                        \
  }
#define KEL_UNCOUNTED_FD_SHIM(ret, name, params, args, fd)            \
  extern "C" ret name params {                                        \
    static auto real = next<ret(*) params>(#name);                    \
    if (fd > 2 && settings().trace) uncounted(#name, fd_target(fd));  \
    return real args;                                                 \
  }

KEL_UNCOUNTED_SHIM(int, symlink, (const char* a, const char* b), (a, b), absolute(AT_FDCWD, b))
KEL_UNCOUNTED_SHIM(int, symlinkat, (const char* a, int d, const char* b), (a, d, b),
                   absolute(d, b))
KEL_UNCOUNTED_SHIM(int, truncate, (const char* p, off_t n), (p, n), absolute(AT_FDCWD, p))
KEL_UNCOUNTED_SHIM(int, truncate64, (const char* p, off64_t n), (p, n), absolute(AT_FDCWD, p))
KEL_UNCOUNTED_SHIM(int, creat, (const char* p, mode_t m), (p, m), absolute(AT_FDCWD, p))
KEL_UNCOUNTED_SHIM(int, creat64, (const char* p, mode_t m), (p, m), absolute(AT_FDCWD, p))
KEL_UNCOUNTED_SHIM(int, remove, (const char* p), (p), absolute(AT_FDCWD, p))
KEL_UNCOUNTED_SHIM(int, mkfifo, (const char* p, mode_t m), (p, m), absolute(AT_FDCWD, p))
KEL_UNCOUNTED_SHIM(int, mknod, (const char* p, mode_t m, dev_t d), (p, m, d),
                   absolute(AT_FDCWD, p))
KEL_UNCOUNTED_FD_SHIM(ssize_t, writev, (int f, const struct iovec* v, int n), (f, v, n), f)
KEL_UNCOUNTED_FD_SHIM(ssize_t, pwritev, (int f, const struct iovec* v, int n, off_t o),
                      (f, v, n, o), f)
KEL_UNCOUNTED_FD_SHIM(ssize_t, pwritev64, (int f, const struct iovec* v, int n, off64_t o),
                      (f, v, n, o), f)
KEL_UNCOUNTED_FD_SHIM(ssize_t, sendfile, (int f, int from, off_t* o, size_t n),
                      (f, from, o, n), f)
KEL_UNCOUNTED_FD_SHIM(ssize_t, sendfile64, (int f, int from, off64_t* o, size_t n),
                      (f, from, o, n), f)
KEL_UNCOUNTED_FD_SHIM(ssize_t, copy_file_range,
                      (int from, off64_t* a, int f, off64_t* b, size_t n, unsigned flags),
                      (from, a, f, b, n, flags), f)
KEL_UNCOUNTED_FD_SHIM(int, fallocate, (int f, int m, off_t o, off_t n), (f, m, o, n), f)
KEL_UNCOUNTED_FD_SHIM(int, fallocate64, (int f, int m, off64_t o, off64_t n), (f, m, o, n), f)
KEL_UNCOUNTED_FD_SHIM(int, posix_fallocate, (int f, off_t o, off_t n), (f, o, n), f)
KEL_UNCOUNTED_FD_SHIM(int, posix_fallocate64, (int f, off64_t o, off64_t n), (f, o, n), f)

// A stream that writes makes and writes its file past open and write.
bool writes(const char* mode) { return mode && strpbrk(mode, "wa+"); }

#define KEL_FOPEN_SHIM(name)                                              \
  extern "C" FILE* name(const char* path, const char* mode) {            \
    static auto real = next<FILE* (*)(const char*, const char*)>(#name); \
    if (writes(mode) && settings().trace)                                 \
      uncounted(#name, absolute(AT_FDCWD, path));                         \
    return real(path, mode);                                              \
  }

KEL_FOPEN_SHIM(fopen)
KEL_FOPEN_SHIM(fopen64)

// A counted call made as a raw system call passes the count.
extern "C" long syscall(long number, ...) {
  static auto real = next<long (*)(long, ...)>("syscall");
  va_list args;
  va_start(args, number);
  long a[6];
  for (long& arg : a) arg = va_arg(args, long);
  va_end(args);
  // Some systems (aarch64) have only the *at calls.
  static const struct {
    long number;
    const char* name;
  } kCounted[] = {
#ifdef SYS_rename
      {SYS_rename, "syscall rename"},   {SYS_link, "syscall link"},
      {SYS_unlink, "syscall unlink"},   {SYS_mkdir, "syscall mkdir"},
      {SYS_rmdir, "syscall rmdir"},     {SYS_symlink, "syscall symlink"},
      {SYS_open, "syscall open"},
#endif
      {SYS_renameat, "syscall renameat"}, {SYS_renameat2, "syscall renameat2"},
      {SYS_linkat, "syscall linkat"},     {SYS_unlinkat, "syscall unlinkat"},
      {SYS_mkdirat, "syscall mkdirat"},   {SYS_fsync, "syscall fsync"},
      {SYS_fdatasync, "syscall fdatasync"}, {SYS_symlinkat, "syscall symlinkat"},
      {SYS_truncate, "syscall truncate"}, {SYS_openat, "syscall openat"},
      {SYS_write, "syscall write"},       {SYS_pwrite64, "syscall pwrite64"},
  };
  for (const auto& c : kCounted)
    if (c.number == number && settings().trace) uncounted(c.name, "");
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

#define KEL_MKSTEMP_SHIM(name)                                 \
  extern "C" int name(char* templ) {                          \
    static auto real = next<int (*)(char*)>(#name);           \
    if (in_faulty_folder(templ, false)) {                     \
      errno = ENOSPC;                                         \
      return -1;                                              \
    }                                                         \
    return real(templ);                                       \
  }

KEL_MKSTEMP_SHIM(mkstemp)
KEL_MKSTEMP_SHIM(mkstemp64)

extern "C" time_t time(time_t* t) {
  const time_t fixed = 699786303;
  if (t) *t = fixed;
  return fixed;
}

namespace {

// Whether this allocation is the one to fail: the n-th of 32 KiB or more.
bool allocation_fails(size_t n) {
  static long at = [] {
    const char* s = getenv("KEL_FAULT_ALLOC_AT");
    return s ? atol(s) : 0L;
  }();
  return n >= 32 * 1024 && ++g_allocs == at;
}

extern "C" void* __libc_malloc(size_t);

// The allocator behind this one: the C library's, or the sanitizer
// runtime's where the shim stands in front of it, whose memory only it may
// free. The C library's serves a call that the lookup itself makes.
void* next_malloc(size_t n) {
  using Malloc = void* (*)(size_t);
  static Malloc real = nullptr;
  static bool looking = false;
  if (!real) {
    if (looking) return __libc_malloc(n);
    looking = true;
    real = next<Malloc>("malloc");
    looking = false;
  }
  return real(n);
}

}  // namespace

extern "C" void* malloc(size_t n) {
  if (allocation_fails(n)) {
    errno = ENOMEM;
    return nullptr;
  }
  return next_malloc(n);
}

// The sanitizer runtime's operator new takes its memory without malloc, so
// the shim sees a large new there only through these; a tool that carries
// its own C++ runtime (the plain build) binds its new to itself, which comes
// here through malloc. A new that fails does as the C++ runtime's does: the
// new handler is called, or bad_alloc thrown.
#define KEL_NEW_SHIM(name, mangled)                                  \
  void* name(size_t n) {                                             \
    using New = void* (*)(size_t);                                   \
    static New real = next<New>(mangled);                            \
    if (allocation_fails(n)) {                                       \
      std::new_handler handler = std::get_new_handler();             \
      if (!handler) throw std::bad_alloc();                          \
      handler();                                                     \
    }                                                                \
    return real(n);                                                  \
  }

constexpr bool kLongSize = sizeof(size_t) == sizeof(unsigned long);
KEL_NEW_SHIM(operator new, kLongSize ? "_Znwm" : "_Znwj")
KEL_NEW_SHIM(operator new[], kLongSize ? "_Znam" : "_Znaj")
