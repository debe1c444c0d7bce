// An open file descriptor with one owner, who closes it.
#pragma once

#include <utility>

#include "platform.h"

namespace kel {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership: the caller closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes what it holds, and holds fd instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) close_file(fd_);
    fd_ = fd;
  }
  // Closes it now, for a close whose result matters (a write that the system
  // reports only at the close).
  bool close() { return close_file(std::exchange(fd_, -1)); }

 private:
  int fd_ = -1;
};

}  // namespace kel
