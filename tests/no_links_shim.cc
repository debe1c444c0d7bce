// Preloaded into a run of a tool to make its folder behave as FAT or exFAT
// does: no hard links, no file modes, no fsync. Its rename also plays a
// second first run that creates the same file at that moment: unless the
// caller holds the lock on the target's folder that keeps such runs apart,
// the other run's file is made at the target first, and the rename replaces
// it as FAT's does. Each such lost file is noted in the file KEL_RACE_NOTE
// names.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr char kOther[] = "OTHER RUN\r\n";

}  // namespace

extern "C" int link(const char*, const char*) {
  errno = EPERM;
  return -1;
}

extern "C" int fchmod(int, mode_t) {
  errno = ENOSYS;
  return -1;
}

extern "C" int fsync(int) {
  errno = ENOSYS;
  return -1;
}

extern "C" int rename(const char* from, const char* to) {
  static auto real = reinterpret_cast<int (*)(const char*, const char*)>(
      dlsym(RTLD_NEXT, "rename"));
  std::string folder = to;
  size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : folder.substr(0, slash + 1);
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0 && flock(dir, LOCK_EX | LOCK_NB) == 0) {
    int fd = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (write(fd, kOther, sizeof kOther - 1) < 0) perror("no_links_shim");
      close(fd);
      if (const char* note = getenv("KEL_RACE_NOTE")) {
        if (FILE* f = fopen(note, "a")) {
          fprintf(f, "%s\n", to);
          fclose(f);
        }
      }
    }
  }
  if (dir >= 0) close(dir);
  return real(from, to);
}
