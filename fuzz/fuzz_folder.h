// The folder a fuzz target writes its files to.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

// Made once in TMPDIR, its name beginning with `name`, and removed at the
// exit with the files that `files` names, a list that a nullptr ends.
inline const std::string& fuzz_folder(const char* name, const char* const* files) {
  static const char* const* kept = files;
  static const std::string dir = [name] {
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    if (!mkdtemp(templ.data())) abort();
    return templ;
  }();
  static const bool removed_at_exit = atexit([] {
                                        for (const char* const* f = kept; *f; ++f)
                                          unlink((dir + "/" + *f).c_str());
                                        rmdir(dir.c_str());
                                      }) == 0;
  (void)removed_at_exit;
  return dir;
}
