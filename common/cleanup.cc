#include "cleanup.h"

#include <cstdlib>

namespace kel {

void Cleanups::push(Cleanup* entry) {
  // A fixed number of things are ever undone at once; more is a bug.
  if (size_ == kRoom) std::abort();
  entries_[size_++] = entry;
}

void Cleanups::pop(Cleanup* entry) {
  if (size_ == 0 || entries_[size_ - 1] != entry) std::abort();
  --size_;
}

void Cleanups::run() {
  // Each entry leaves the stack before it runs.
  while (size_ > 0) entries_[--size_]->run();
}

}  // namespace kel
