// A failure of a call of the library, handed back as a value: the library
// says nothing and ends nothing, and each tool's top level decides what a
// failure means for its run (for the tools, fail in run.h says it and ends
// the run).
#pragma once

namespace kel {

// What failed, in the words of the caller: the message that the caller gave
// for the step that failed (an open, a read, a write, a scratch file), whose
// %s stands for the file, and the name of that file as the caller gave it.
// Both outlive the error: they are the caller's. An Error made by default is
// none, and tests false.
//
// A signal that ends the run fails the step at hand as an interrupted call
// does, with that step's error: fail then ends the run by the signal
// instead of saying the message.
class Error {
 public:
  Error() = default;
  Error(const char* message, const char* name) : message_(message), name_(name ? name : "") {}

  explicit operator bool() const { return message_ != nullptr; }
  const char* message() const { return message_ ? message_ : ""; }
  const char* name() const { return name_; }

 private:
  const char* message_ = nullptr;
  const char* name_ = "";
};

}  // namespace kel
