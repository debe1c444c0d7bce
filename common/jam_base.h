// A JAM message base read message by message: the .jhr file of headers,
// the .jdx index that points into it, and the size of the .jdt text file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base_file.h"

namespace kel {

inline constexpr uint32_t kJamLocal = 0x00000001;    // written on this system
inline constexpr uint32_t kJamDeleted = 0x80000000;  // kept until the base is packed

// The longest OADDRESS or MSGID subfield kept; a longer one is no address
// and is left out, as if missing.
inline constexpr size_t kJamFieldMax = 256;

struct JamMessage {
  uint32_t number = 0;  // BaseMsgNum plus the place of its index record
  uint32_t attribute = 0;
  uint32_t msgid_crc = 0;
  uint32_t date_written = 0;  // seconds since 1970, in the writer's local time
  bool has_oaddress = false, has_msgid = false;
  std::string oaddress;  // the OADDRESS subfield's text, such as "2:201/100"
  std::string msgid;     // the MSGID subfield's text: an address and a serial
};

class JamReader : public BaseFault {
 public:
  JamReader();
  ~JamReader();
  // Opens the base whose files are `base` with .jhr, .jdx and .jdt, takes
  // the tossers' lock on the .jhr and reads its fixed header. The lock
  // stays until the reader is closed or destroyed. False with error().
  bool open(const std::string& base);
  void close();

  // The next message in index order, or kEnd after the last, or kError
  // with error(): after an error nothing more is handed out. A record that
  // names no header (a message removed from the base) is passed over; a
  // deleted one still comes, with kJamDeleted in its attribute.
  BaseStep next(JamMessage& message);

  // Goes on from message `number`, or from the first where it is below
  // BaseMsgNum, without reading the headers before it.
  void seek(uint32_t number);

  uint32_t base_msg_num() const { return base_msg_num_; }
  uint32_t active_msgs() const { return active_msgs_; }
  uint32_t mod_counter() const { return mod_counter_; }

 private:
  BaseFile jhr_, jdx_, jdt_;
  std::unique_ptr<RecordStream> index_;
  // The start of a header and its subfields, as much as is looked at.
  std::unique_ptr<unsigned char[]> header_;
  uint32_t base_msg_num_ = 0, active_msgs_ = 0, mod_counter_ = 0;
};

}  // namespace kel
