// Makes, in the folder it is run in, each call that the fault shim counts for
// a check of durability, and some that it only notes, once, so that a test
// can hold the shim's trace against what the calls did. It prints what
// renameat2 gave, which depends on the file system and on the shim.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main() {
  bool ok = mkdir("a", 0700) == 0 && mkdirat(AT_FDCWD, "b", 0700) == 0;
  ok = mkdir("a", 0700) != 0 && ok;  // it is there
  const int b = open("b", O_RDONLY | O_DIRECTORY);
  const int f = open("a/f", O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!ok || b < 0 || f < 0 || write(f, "x", 1) != 1 || fsync(f) != 0) return 1;
  // A move that replaces nothing, as a spool move is made.
  if (renameat2(AT_FDCWD, "a/f", b, "f", RENAME_NOREPLACE) == 0) {
    puts("0");
  } else {
    puts(strerrorname_np(errno));
    struct stat st;
    if (lstat("b/f", &st) == 0 || rename("a/f", "b/f") != 0) return 1;
  }
  ok = renameat(b, "f", AT_FDCWD, "a/g") == 0 && link("a/g", "b/g") == 0 &&
       linkat(AT_FDCWD, "b/g", b, "h", 0) == 0 && unlink("b/g") == 0 &&
       unlinkat(b, "h", 0) == 0 && fsync(b) == 0;
  const int a = openat(AT_FDCWD, "a", O_RDONLY | O_DIRECTORY);
  ok = ok && a >= 0 && fdatasync(a) == 0 && rmdir("b") == 0;
  // What passes the count.
  ok = ok && symlink("g", "a/s") == 0 && truncate("a/g", 0) == 0 && remove("a/s") == 0;
  FILE* w = fopen("a/w", "w");
  ok = ok && w && fclose(w) == 0;
  const struct iovec v = {const_cast<char*>("y"), 1};
  ok = ok && writev(f, &v, 1) == 1 && syscall(SYS_fsync, f) == 0;
  return ok ? 0 : 1;
}
