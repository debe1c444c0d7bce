// What both platforms share of running a program: finding it. Starting it
// is in process_posix.cc and process_win32.cc.
#include "process.h"

#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "platform_impl.h"

namespace kel {

namespace {

bool runnable(const std::string& path) {
  PathInfo info;
  if (!path_info(path.c_str(), info)) return false;
  if (info.kind == PathInfo::kLink) {
    // A link to the tool, as an install into a prefix may make, is followed.
    int fd = open_read(path.c_str());
    if (fd < 0) return false;
    FileInfo file;
    const bool ok = file_info(fd, file) && file.regular;
    return close_file(fd) && ok;
  }
  return info.kind == PathInfo::kFile;
}

}  // namespace

std::string find_program(const std::string& name, const std::string& beside) {
  const std::string file = name + impl::kExeSuffix;
  if (!beside.empty()) {
    const std::string here = folder_of(beside) + file;
    if (runnable(here)) return here;
  }
  const char* path = getenv("PATH");
  for (const char* p = path ? path : ""; *p;) {
    const char* end = strchr(p, impl::kPathListSeparator);
    if (!end) end = p + strlen(p);
    const std::string dir(p, end);
    if (!dir.empty() && runnable(join(dir, file))) return join(dir, file);
    p = *end ? end + 1 : end;
  }
  return "";
}

}  // namespace kel
