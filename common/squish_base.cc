#include "squish_base.h"

namespace kel {

namespace {

constexpr size_t kBaseHeader = 256;
constexpr size_t kFrameHeader = 28;
constexpr size_t kXmsg = 238;
constexpr uint32_t kFrameId = 0xAFAE4453;
constexpr uint16_t kFrameNormal = 0;
constexpr uint32_t kNoFrame = 0;
constexpr uint32_t kNoUmsgid = 0xFFFFFFFF;

}  // namespace

SquishReader::SquishReader() = default;
SquishReader::~SquishReader() = default;

void SquishReader::close() {
  index_.reset();
  sqi_.close();
  sqd_.close();
}

bool SquishReader::open(const std::string& base) {
  close();
  failed_ = true;
  error_.clear();
  auto refuse = [&](BaseFile& file, const char* what) {
    if (what) file.fail(what);
    fail(file);
    close();
    return false;
  };
  if (!sqd_.open(base + ".sqd", true)) return refuse(sqd_, nullptr);
  if (sqd_.size() < kBaseHeader) return refuse(sqd_, "is shorter than a Squish base's header");
  unsigned char h[kBaseHeader];
  if (!sqd_.read_exact(0, h, sizeof h)) return refuse(sqd_, nullptr);
  // Both sizes are in the header so that a later layout could grow them;
  // none did, and another would be read wrong.
  if (le16(h) != kBaseHeader || le16(h + 130) != kFrameHeader)
    return refuse(sqd_, "is no Squish base of the layout this reads");
  // The header names the end of the last frame: a file that ends before it
  // was cut, and its messages cannot be told from garbage.
  if (sqd_.size() < le32(h + 120)) return refuse(sqd_, "is shorter than its header says");
  num_msg_ = le32(h + 4);
  high_msg_ = le32(h + 8);
  next_umsgid_ = le32(h + 20);
  last_umsgid_ = skip_below_ = 0;
  if (!sqi_.open(base + ".sqi", false)) return refuse(sqi_, nullptr);
  index_.reset(new RecordStream(sqi_, 12));
  failed_ = false;
  return true;
}

BaseStep SquishReader::next(SquishMessage& m) {
  if (failed_ || !index_) {
    if (error_.empty()) error_ = "no Squish base is open";
    return BaseStep::kError;
  }
  for (;;) {
    const unsigned char* record;
    const BaseStep step = index_->next(record);
    if (step == BaseStep::kEnd) return step;
    if (step == BaseStep::kError) return fail(sqi_);
    const uint64_t number = index_->count();
    if (number > 0xFFFFFFFF) return fail(sqi_, "holds more records than message numbers");
    const uint32_t at = le32(record), umsgid = le32(record + 4);
    if (at == kNoFrame && umsgid == kNoUmsgid) continue;  // a slot never used
    auto which = [&] { return "names for message " + std::to_string(number); };
    // UMSGIDs are handed out in rising order and the index keeps them so:
    // one out of order is no record of this base.
    if (umsgid <= last_umsgid_ || umsgid >= next_umsgid_)
      return fail(sqi_, which() + " a UMSGID out of order");
    last_umsgid_ = umsgid;
    if (umsgid < skip_below_) continue;
    if (at < kBaseHeader || uint64_t{at} + kFrameHeader + kXmsg > sqd_.size())
      return fail(sqi_, which() + " a frame outside its .sqd");
    unsigned char f[kFrameHeader + kXmsg];
    if (!sqd_.read_exact(at, f, sizeof f)) return fail(sqd_);
    const uint32_t frame_length = le32(f + 12), msg_length = le32(f + 16), clen = le32(f + 20);
    if (le32(f) != kFrameId || le16(f + 24) != kFrameNormal)
      return fail(sqi_, which() + " no frame of a message");
    if (msg_length > frame_length || uint64_t{kXmsg} + clen > msg_length)
      return fail(sqd_,
                  "has a frame of message " + std::to_string(number) + " whose lengths do not fit");
    if (uint64_t{frame_length} > sqd_.size() - at - kFrameHeader)
      return fail(sqd_, "ends inside the frame of message " + std::to_string(number));
    const unsigned char* x = f + kFrameHeader;
    m = SquishMessage();
    m.number = static_cast<uint32_t>(number);
    m.umsgid = umsgid;
    m.attribute = le32(x);
    if ((m.attribute & kSquishUid) && le32(x + 214) != umsgid)
      return fail(sqi_, which() + " the header of UMSGID " + std::to_string(le32(x + 214)));
    m.orig.zone = le16(x + 148);
    m.orig.net = le16(x + 150);
    m.orig.node = le16(x + 152);
    m.orig.point = le16(x + 154);
    return BaseStep::kMessage;
  }
}

}  // namespace kel
