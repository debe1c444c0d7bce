// What a run undoes when a step of it ends, on the way out of a scope or
// when the run ends early.
#pragma once

#include <cstddef>

namespace kel {

class Cleanup;

// The undos of a run that are in scope, newest last: a stack that each
// tool's main owns and hands to begin_run (run.h). fail and the end by a
// signal run it, newest first, before they exit, which runs no
// destructors. Only a Cleanup puts an entry on it, and takes it off again.
// Its room is fixed, so that a run that has run out of memory can use it.
class Cleanups {
 public:
  Cleanups() = default;
  Cleanups(const Cleanups&) = delete;
  Cleanups& operator=(const Cleanups&) = delete;

  // Runs every undo, newest first, each once.
  void run();

 private:
  friend class Cleanup;
  void push(Cleanup* entry);
  // Takes the newest entry off; it must be `entry`.
  void pop(Cleanup* entry);

  static constexpr size_t kRoom = 8;
  Cleanup* entries_[kRoom] = {};
  size_t size_ = 0;
};

// An undo for as long as it is in scope: its destructor runs it, unless it
// was dismissed, and while it is in scope it stands on the run's stack, so
// that a run that ends early runs it too. An undo runs once, takes no
// memory and ends nothing.
class Cleanup {
 public:
  using Undo = void (*)(void* what);

  Cleanup(Cleanups& stack, Undo undo, void* what) : stack_(stack), undo_(undo), what_(what) {
    stack_.push(this);
  }
  ~Cleanup() {
    stack_.pop(this);
    run();
  }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

  // There is nothing left to undo: the undo is not run.
  void dismiss() { undo_ = nullptr; }

 private:
  friend class Cleanups;
  void run() {
    if (Undo undo = undo_) {
      undo_ = nullptr;
      undo(what_);
    }
  }

  Cleanups& stack_;
  Undo undo_;
  void* what_;
};

}  // namespace kel
