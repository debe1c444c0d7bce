// Holds a file open the way a BBS does while it shows a bulletin, so that the
// Windows build can be run against such a reader:
//
//   hold_file PATH SHARE ACCESS SECONDS [STOP]
//
// SHARE is what the holder lets others do: "read", "read-write" or "none".
// ACCESS is what it asks for: "read", or "read-delete" for read and DELETE
// access. It prints "held PATH" once the file is open, and closes it after
// SECONDS or as soon as the file STOP exists, whichever comes first.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    fprintf(stderr, "usage: hold_file PATH read|read-write|none read|read-delete SECONDS [STOP]\n");
    return 2;
  }
  DWORD share = 0;
  if (strcmp(argv[2], "read") == 0) share = FILE_SHARE_READ;
  else if (strcmp(argv[2], "read-write") == 0) share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  else if (strcmp(argv[2], "none") != 0) return 2;
  DWORD access = GENERIC_READ;
  if (strcmp(argv[3], "read-delete") == 0) access |= DELETE;
  else if (strcmp(argv[3], "read") != 0) return 2;
  const long ms = atol(argv[4]) * 1000;
  const char* stop = argc == 6 ? argv[5] : nullptr;

  HANDLE h = CreateFileA(argv[1], access, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "hold_file: cannot open %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  printf("held %s\n", argv[1]);
  fflush(stdout);
  for (long waited = 0; waited < ms; waited += 50) {
    if (stop && GetFileAttributesA(stop) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(50);
  }
  CloseHandle(h);
  return 0;
}
