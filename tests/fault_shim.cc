// Preloaded into a run of a tool to make one of its file calls fail, as a
// full disk or a failing drive would. It counts the read, write, fsync,
// ftruncate, rename and link calls on files (not on standard input, output
// and error) and fails the one whose number KEL_FAULT_AT gives. At a normal
// exit it writes how many calls there were to the file KEL_FAULT_CALLS names.
// KEL_FAULT_ALLOC_AT fails the n-th allocation of 32 KiB or more instead, as
// a machine out of memory would; KEL_FAULT_ALLOCS receives their count.
// KEL_KILL_AT kills the run with SIGKILL just before the n-th counted call,
// as a kill -9 or a power loss would stop it. KEL_FAULT_FOLDER makes every
// new file in those folders fail to be made, as in a full or read-only one.
// The clock stands at the tests' fixed time, Thu Mar 05 09:05:03 1992 UTC.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long g_calls = 0;
long fault_at() {
  static long at = [] {
    const char* s = getenv("KEL_FAULT_AT");
    return s ? atol(s) : 0L;
  }();
  return at;
}

long kill_at() {
  static long at = [] {
    const char* s = getenv("KEL_KILL_AT");
    return s ? atol(s) : 0L;
  }();
  return at;
}

// Whether this call is the one to fail; sets errno when it is.
bool fault(int fd, int err) {
  if (fd >= 0 && fd <= 2) return false;
  if (++g_calls == kill_at()) kill(getpid(), SIGKILL);
  if (g_calls != fault_at()) return false;
  errno = err;
  return true;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

long g_allocs = 0;

void write_count(const char* variable, long count) {
  const char* path = getenv(variable);
  if (!path) return;
  using Open = int (*)(const char*, int, ...);
  using Write = ssize_t (*)(int, const void*, size_t);
  int fd = next<Open>("open")(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char text[32];
  int n = snprintf(text, sizeof text, "%ld\n", count);
  next<Write>("write")(fd, text, n);
  close(fd);
}

struct Report {
  ~Report() {
    write_count("KEL_FAULT_CALLS", g_calls);
    write_count("KEL_FAULT_ALLOCS", g_allocs);
  }
} report;

}  // namespace

#define KEL_SHIM(ret, name, params, args, fd, err)          \
  extern "C" ret name params {                              \
    static auto real = next<ret(*) params>(#name);          \
    if (fault(fd, err)) return -1;                          \
    return real args;                                       \
  }

KEL_SHIM(ssize_t, read, (int f, void* b, size_t n), (f, b, n), f, EIO)
KEL_SHIM(ssize_t, pread, (int f, void* b, size_t n, off_t o), (f, b, n, o), f, EIO)
KEL_SHIM(ssize_t, pread64, (int f, void* b, size_t n, off64_t o), (f, b, n, o), f, EIO)
KEL_SHIM(ssize_t, write, (int f, const void* b, size_t n), (f, b, n), f, ENOSPC)
KEL_SHIM(ssize_t, pwrite, (int f, const void* b, size_t n, off_t o), (f, b, n, o), f, ENOSPC)
KEL_SHIM(ssize_t, pwrite64, (int f, const void* b, size_t n, off64_t o), (f, b, n, o), f, ENOSPC)
KEL_SHIM(int, fsync, (int f), (f), f, EIO)
KEL_SHIM(int, fdatasync, (int f), (f), f, EIO)
KEL_SHIM(int, ftruncate, (int f, off_t n), (f, n), f, EIO)
KEL_SHIM(int, ftruncate64, (int f, off64_t n), (f, n), f, EIO)
KEL_SHIM(int, rename, (const char* a, const char* b), (a, b), -1, EIO)
KEL_SHIM(int, link, (const char* a, const char* b), (a, b), -1, EIO)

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
