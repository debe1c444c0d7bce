// DOS text inputs made from bytes in memory, for tests of the readers: a
// file, and a pipe.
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

// An input from a pipe that holds the given bytes, at most what a pipe
// holds, and the end of the data: a file that can be read only once.
struct PipeInput {
  explicit PipeInput(std::string_view bytes) {
    int fds[2];
    if (bytes.size() > 65536 || pipe(fds) != 0) return;
    if (write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
      std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
      ok = kel::open_input(in, path.c_str(), "\xFE read of %s failed");
      in.name = "pipe";
    }
    close(fds[0]);
    close(fds[1]);
  }
  PipeInput(const PipeInput&) = delete;
  PipeInput& operator=(const PipeInput&) = delete;

  kel::DosInput in;
  bool ok = false;
};

}  // namespace kel_test
