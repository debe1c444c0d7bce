/*
 * Walks a JAM base by its index: each 8-byte .jdx record gives the offset of a header in the .jhr,
 * and the message's number comes from the record's place. open() must succeed before next() hands
 * out messages; seek() only moves the place in the index. Offsets and lengths found in the files
 * are checked against the file sizes before they are used, and a mismatch ends the walk with an
 * error. The text in the .jdt is not read, only its bounds are compared with the file's size.
 */
#include "jam_base.h"

#include <algorithm>
#include <cstring>

namespace kel {

namespace {

constexpr uint64_t kFixedHeader = 1024;  // the base's header, reserved bytes and all
constexpr size_t kHeader = 76;           // a message's header before its subfields
// Subfields looked at per message: the address and MSGID come first, and a
// header of any size costs no more memory than this.
constexpr size_t kSubfieldWindow = 64 * 1024;
// What the first read of a header takes, which holds the subfields of
// nearly every message.
constexpr size_t kFirstRead = kHeader + 1024;
constexpr uint32_t kNoHeader = 0xFFFFFFFF;
constexpr uint16_t kOaddress = 0, kMsgid = 4;

}  // namespace

JamReader::JamReader() = default;
JamReader::~JamReader() = default;

void JamReader::close() {
  index_.reset();
  jdt_.close();
  jdx_.close();
  jhr_.close();
}

bool JamReader::open(const std::string& base) {
  close();
  // Set until the last step has succeeded, so a reader whose open() stopped halfway makes next()
  // return kError.
  failed_ = true;
  error_.clear();
  // A null `what` means the file already holds its own failure. fail() takes it before close()
  // closes the files.
  auto refuse = [&](BaseFile& file, const char* what) {
    if (what) file.fail(what);
    fail(file);
    close();
    return false;
  };
  if (!jhr_.open(base + ".jhr", true)) return refuse(jhr_, nullptr);
  if (jhr_.size() < kFixedHeader) return refuse(jhr_, "is shorter than a JAM base's header");
  unsigned char fixed[24];
  if (!jhr_.read_exact(0, fixed, sizeof fixed)) return refuse(jhr_, nullptr);
  if (memcmp(fixed, "JAM\0", 4) != 0) return refuse(jhr_, "is no JAM base");
  mod_counter_ = le32(fixed + 8);
  active_msgs_ = le32(fixed + 12);
  base_msg_num_ = le32(fixed + 20);
  if (!jdx_.open(base + ".jdx", false)) return refuse(jdx_, nullptr);
  if (!jdt_.open(base + ".jdt", false)) return refuse(jdt_, nullptr);
  index_.reset(new RecordStream(jdx_, 8));
  if (!header_) header_.reset(new unsigned char[kHeader + kSubfieldWindow]);
  failed_ = false;
  return true;
}

void JamReader::seek(uint32_t number) {
  // With a base number of 100, message 105 is record 5; a number at or below 100 gives record 0.
  if (index_) index_->skip_to(number > base_msg_num_ ? number - base_msg_num_ : 0);
}

BaseStep JamReader::next(JamMessage& m) {
  if (failed_ || !index_) {
    if (error_.empty()) error_ = "no JAM base is open";
    return BaseStep::kError;
  }
  for (;;) {
    const unsigned char* record;
    const BaseStep step = index_->next(record);
    if (step == BaseStep::kEnd) return step;
    if (step == BaseStep::kError) return fail(jdx_);
    // count() already includes the record just read, hence the - 1. Records passed over below
    // count too, so a gap does not shift later numbers.
    const uint64_t number = uint64_t{base_msg_num_} + index_->count() - 1;
    if (number > 0xFFFFFFFF) return fail(jdx_, "holds more records than message numbers");
    const uint32_t at = le32(record + 4);
    if (at == kNoHeader) continue;
    auto which = [&] { return "names for message " + std::to_string(number); };
    // open() refused a .jhr below 1024 bytes, so the subtraction cannot wrap. Passing this also
    // keeps the two subtractions of `at` below from wrapping.
    if (at < kFixedHeader || at > jhr_.size() - kHeader)
      return fail(jdx_, which() + " a header outside its .jhr");
    const int64_t got =
        jhr_.read_within(at, header_.get(), std::min<uint64_t>(kFirstRead, jhr_.size() - at));
    if (got < 0) return fail(jhr_);
    const unsigned char* h = header_.get();
    if (memcmp(h, "JAM\0", 4) != 0 || le16(h + 4) != 1)
      return fail(jdx_, which() + " no message header");
    const uint32_t subfields = le32(h + 8);
    if (subfields > jhr_.size() - at - kHeader)
      return fail(jhr_, "ends inside the header of message " + std::to_string(number));
    if (le32(h + 48) != number)
      return fail(jdx_, which() + " the header of message " + std::to_string(le32(h + 48)));
    // Added in 64 bits, since two large 32-bit values could wrap to a small sum and pass.
    const uint64_t text_end = uint64_t{le32(h + 60)} + le32(h + 64);
    if (text_end > jdt_.size())
      return fail(jdt_, "ends inside the text of message " + std::to_string(number));
    const size_t window = static_cast<size_t>(std::min<uint64_t>(subfields, kSubfieldWindow));
    // With 3000 bytes of subfields and 1100 already read, this fetches the other 1976 behind them.
    if (kHeader + window > static_cast<size_t>(got) &&
        !jhr_.read_exact(at + static_cast<uint64_t>(got), header_.get() + got,
                         kHeader + window - static_cast<size_t>(got)))
      return fail(jhr_);

    m = JamMessage();
    m.number = static_cast<uint32_t>(number);
    m.msgid_crc = le32(h + 16);
    m.date_written = le32(h + 36);
    m.attribute = le32(h + 52);
    // The subfields must fill their length exactly, as far as they are
    // looked at; one that runs past it means the header is not what it says.
    const unsigned char* p = h + kHeader;
    uint64_t used = 0;
    while (used < subfields) {
      if (subfields - used < 8)
        return fail(
            jhr_, "ends the subfields of message " + std::to_string(number) + " inside a subfield");
      // The next subfield's own 8 bytes lie outside the buffer, so the walk stops here and the
      // rest goes unchecked.
      if (used + 8 > window) break;
      const uint16_t lo = le16(p + used), hi = le16(p + used + 2);
      const uint32_t length = le32(p + used + 4);
      // Keeps `used` from passing `subfields`: with 30 bytes in all and 18 used, a length of up to
      // 4 fits.
      if (length > subfields - used - 8)
        return fail(jhr_, "has a subfield of message " + std::to_string(number) +
                              " that runs past its header");
      // A subfield that reaches past the window is not copied, but its length is still checked and
      // counted.
      const bool seen = used + 8 + length <= window;
      const char* data = reinterpret_cast<const char*>(p + used + 8);
      if (seen && hi == 0 && length <= kJamFieldMax) {
        // The first subfield of a kind wins; later ones are ignored.
        if (lo == kOaddress && !m.has_oaddress) {
          m.has_oaddress = true;
          m.oaddress.assign(data, length);
        } else if (lo == kMsgid && !m.has_msgid) {
          m.has_msgid = true;
          m.msgid.assign(data, length);
        }
      }
      used += 8 + uint64_t{length};
    }
    return BaseStep::kMessage;
  }
}

}  // namespace kel
