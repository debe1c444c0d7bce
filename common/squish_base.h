// A Squish message base read message by message: the .sqi index, and for
// each of its records the frame and message header in the .sqd file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base_file.h"
#include "fido_address.h"

namespace kel {

inline constexpr uint32_t kSquishLocal = 0x00000100;  // written on this system
inline constexpr uint32_t kSquishUid = 0x00020000;    // the header holds its UMSGID

struct SquishMessage {
  uint32_t number = 0;  // its place in the index, from 1
  uint32_t umsgid = 0;  // for good: no other message of the base gets it
  uint32_t attribute = 0;
  FidoAddress orig;
};

class SquishReader : public BaseFault {
 public:
  SquishReader();
  ~SquishReader();
  // Opens the base whose files are `base` with .sqd and .sqi, takes the
  // tossers' lock on the .sqd and reads its header. The lock stays until
  // the reader is closed or destroyed. False with error().
  bool open(const std::string& base);
  void close();

  // The next message in index order, or kEnd after the last, or kError
  // with error(): after an error nothing more is handed out. A deleted
  // message leaves the index, so only messages that stand come.
  BaseStep next(SquishMessage& message);

  // Passes over the messages whose UMSGID is below `umsgid` without reading
  // their frames.
  void skip_below(uint32_t umsgid) { skip_below_ = umsgid; }

  uint32_t num_msg() const { return num_msg_; }
  uint32_t high_msg() const { return high_msg_; }
  uint32_t next_umsgid() const { return next_umsgid_; }  // the header's uid

 private:
  BaseFile sqd_, sqi_;
  std::unique_ptr<RecordStream> index_;
  uint32_t num_msg_ = 0, high_msg_ = 0, next_umsgid_ = 0, last_umsgid_ = 0, skip_below_ = 0;
};

}  // namespace kel
