// Preloaded into a run of a tool to make its file calls fail, as a full disk
// or a failing drive would, or to stop the run at one of them. It counts the
// read, write, fsync, ftruncate, rename and link calls on files (not on
// standard input, output and error); the variables say what happens at the
// n-th of them:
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
// KEL_SHARED_COUNT names a file that holds the count for a run and every
// program it starts, so that the n-th call is the n-th of them all, and
// KEL_KILL_GROUP makes a kill end the process group instead of the caller.
// At a normal exit it writes how many calls there were to the file
// KEL_FAULT_CALLS names. KEL_FAULT_ALLOC_AT fails the n-th allocation of
// 32 KiB or more instead, as a machine out of memory would; KEL_FAULT_ALLOCS
// receives their count. KEL_FAULT_FOLDER makes every new file in those
// folders fail to be made, as in a full or read-only one. The clock stands
// at the tests' fixed time, Thu Mar 05 09:05:03 1992 UTC.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

void trace(const char* call, int fd, const char* path) {
  const char* file = settings().trace;
  if (!file) return;
  char target[4096] = "";
  if (!path) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    path = target;
  }
  int out = next<Open>("open")(file, O_WRONLY | O_CREAT | O_APPEND, 0644);
  const std::string line = std::string(call) + " " + path + "\n";
  next<Write>("write")(out, line.data(), line.size());
  close(out);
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

#define KEL_SHIM(ret, name, params, args, fd, err)       \
  extern "C" ret name params {                           \
    static auto real = next<ret(*) params>(#name);       \
    if (fault(#name, fd, nullptr, err)) return -1;       \
    return real args;                                    \
  }

KEL_SHIM(ssize_t, read, (int f, void* b, size_t n), (f, b, n), f, EIO)
KEL_SHIM(ssize_t, pread, (int f, void* b, size_t n, off_t o), (f, b, n, o), f, EIO)
KEL_SHIM(ssize_t, pread64, (int f, void* b, size_t n, off64_t o), (f, b, n, o), f, EIO)
KEL_SHIM(int, fsync, (int f), (f), f, EIO)
KEL_SHIM(int, fdatasync, (int f), (f), f, EIO)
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

#define KEL_NAME_SHIM(name)                                      \
  extern "C" int name(const char* a, const char* b) {           \
    static auto real = next<int (*)(const char*, const char*)>(#name); \
    if (fault(#name, -1, b, EIO)) return -1;                     \
    return real(a, b);                                           \
  }

KEL_NAME_SHIM(rename)
KEL_NAME_SHIM(link)

// A move that refuses to replace what stands at its new name.
extern "C" int renameat2(int from_dir, const char* a, int to_dir, const char* b, unsigned flags) {
  static auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  if (fault("renameat2", -1, b, EIO)) return -1;
  return real(from_dir, a, to_dir, b, flags);
}

// A move by link and unlink is two calls: a kill can come between them.
extern "C" int unlink(const char* path) {
  static auto real = next<int (*)(const char*)>("unlink");
  if (fault("unlink", -1, path, EIO)) return -1;
  return real(path);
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

#define KEL_OPEN_SHIM(name)                                                  \
  extern "C" int name(const char* path, int flags, ...) {                   \
    static auto real = next<int (*)(const char*, int, ...)>(#name);         \
    trace("open", -1, path);                                                 \
    mode_t mode = 0;                                                         \
    if (flags & (O_CREAT | __O_TMPFILE)) {                                   \
      va_list args;                                                          \
      va_start(args, flags);                                                 \
      mode = va_arg(args, mode_t);                                           \
      va_end(args);                                                          \
      if (in_faulty_folder(path, (flags & __O_TMPFILE) == __O_TMPFILE)) {    \
        errno = ENOSPC;                                                      \
        return -1;                                                           \
      }                                                                      \
    }                                                                        \
    return real(path, flags, mode);                                          \
  }

KEL_OPEN_SHIM(open)
KEL_OPEN_SHIM(open64)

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

extern "C" void* __libc_malloc(size_t);

extern "C" void* malloc(size_t n) {
  static long at = [] {
    const char* s = getenv("KEL_FAULT_ALLOC_AT");
    return s ? atol(s) : 0L;
  }();
  if (n >= 32 * 1024 && ++g_allocs == at) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(n);
}
