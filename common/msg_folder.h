// A *.MSG message base, a folder of files named N.MSG, read file by file:
// each one's stored message header and the lines of its text that tell
// where it came from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base_file.h"
#include "message_origin.h"
#include "platform.h"

namespace kel {

inline constexpr uint16_t kMsgLocal = 0x0100;  // written on this system

struct MsgFile {
  uint32_t number = 0;  // the N of N.MSG
  uint16_t attribute = 0;
  MessageOrigin origin;
  // What tells this file from another that takes its number later: its size
  // and a hash of its names, subject, date and first bytes of text. The
  // header's other fields are left out of the hash, since readers and
  // tossers change them in place (times read, attribute, reply links).
  uint64_t size = 0;
  uint64_t hash = 0;
};

class MsgFolderReader {
 public:
  MsgFolderReader();
  ~MsgFolderReader();
  // Opens the folder. False with error().
  bool open(const std::string& folder);

  // The next N.MSG file, in the order the folder keeps them, which is no
  // order of numbers; kEnd after the last, or kError with error(): after an
  // error nothing more is handed out. Other names are passed over, and so
  // is the high-water mark that a reader of the base may keep in 1.MSG.
  BaseStep next(MsgFile& file);

  // Hands out only the files numbered above `above` and below `below`,
  // passing over the others unread.
  void only_between(uint32_t above, uint64_t below) {
    above_ = above;
    below_ = below;
  }

  // Passes over a file of a message's name that can hold no message: one
  // shorter than a header, or no plain file. passed_over() names the first.
  void pass_over_damaged() { pass_over_ = true; }
  const std::string& passed_over() const { return passed_over_; }

  const std::string& error() const { return error_; }

 private:
  BaseStep fail(const std::string& error);
  BaseStep read(const std::string& path, MsgFile& file);

  FolderWalk walk_;
  std::string folder_, error_;
  BaseFile file_;
  std::unique_ptr<char[]> text_;  // the bytes of a file's text looked at
  bool failed_ = false, pass_over_ = false;
  std::string passed_over_;
  uint32_t above_ = 0;
  uint64_t below_ = uint64_t{1} << 32;
};

// Whether the first bytes of a 1.MSG, its From field, say that it only
// keeps the folder's high-water mark; `n` of them, 36 at most are looked at.
bool msg_high_water(const void* header, size_t n);

// The number of a name N.MSG, its extension in any case, N from 1 with no
// leading 0; 0 for any other name.
uint32_t msg_file_number(const std::string& name);

}  // namespace kel
