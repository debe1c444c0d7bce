// DOS text inputs made from bytes in memory, for tests of the readers.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "dos_text.h"

namespace kel_test {

// An input over an anonymous in-memory file holding the given bytes.
struct MemoryInput {
  explicit MemoryInput(std::string_view bytes) {
    int fd = memfd_create("input", 0);
    if (fd >= 0 && write(fd, bytes.data(), bytes.size()) ==
                       static_cast<ssize_t>(bytes.size())) {
      std::string path = "/proc/self/fd/" + std::to_string(fd);
      ok = kel::open_input(in, path.c_str(), "\xFE read of %s failed");
      in.name = "memory";
    }
    if (fd >= 0) close(fd);
  }
  MemoryInput(const MemoryInput&) = delete;
  MemoryInput& operator=(const MemoryInput&) = delete;

  kel::DosInput in;
  bool ok = false;
};

}  // namespace kel_test
