// What the platform files (platform_posix.cc, platform_win32.cc and the
// process files) share with platform.cc and process.cc; not for the rest of
// the code, which goes through platform.h and process.h.
#pragma once

namespace kel::impl {

// The characters that end a folder's name in a path.
extern const char kFolderSeparators[];

// The character between the folders of PATH, and what an executable's name
// ends with.
extern const char kPathListSeparator;
extern const char kExeSuffix[];

// The handler of the signals that end a run: it notes the signal, which
// caught_signal() then gives.
extern "C" void note_signal(int sig);

// Whether a wait for a file goes on after its attempt-th try: it naps
// between tries, and ends when lock_wait_seconds have passed or a signal
// that ends the run was caught.
bool wait_again(int attempt);

}  // namespace kel::impl
