#include "msg_folder.h"

#include <algorithm>
#include <cstring>

namespace kel {

namespace {

constexpr size_t kHeader = 190;
// The text looked at: all of it up to this size, else its head, where the
// kludge lines stand, and its tail, where the Origin line does; a file of
// any size costs no more memory than this.
constexpr size_t kTextLooked = 64 * 1024;
constexpr size_t kHashedText = 4096;
// What the message API of the Husky tossers writes as the From and To of a
// 1.MSG that only keeps the folder's high-water mark.
constexpr char kHighWaterFrom[] = "-=|smapi internal|=-";

uint64_t fnv1a(uint64_t h, const void* data, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3u;
  return h;
}

}  // namespace

bool msg_high_water(const void* header, size_t n) {
  return n >= sizeof kHighWaterFrom && memcmp(header, kHighWaterFrom, sizeof kHighWaterFrom) == 0;
}

uint32_t msg_file_number(const std::string& name) {
  const size_t digits = name.size() >= 4 ? name.size() - 4 : 0;
  if (digits == 0 || digits > 10 || name[0] == '0' || name[digits] != '.') return 0;
  for (size_t i = 1; i < 4; ++i)
    if ((name[digits + i] | 0x20) != "msg"[i - 1]) return 0;
  uint64_t n = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + static_cast<unsigned>(name[i] - '0');
  }
  return n > 0xFFFFFFFF ? 0 : static_cast<uint32_t>(n);
}

MsgFolderReader::MsgFolderReader() = default;
MsgFolderReader::~MsgFolderReader() = default;

BaseStep MsgFolderReader::fail(const std::string& error) {
  failed_ = true;
  error_ = error;
  return BaseStep::kError;
}

bool MsgFolderReader::open(const std::string& folder) {
  folder_ = folder;
  error_.clear();
  failed_ = !walk_.open(folder.c_str());
  if (failed_) error_ = "'" + folder + "' cannot be read as a folder";
  if (!text_) text_.reset(new char[kTextLooked]);
  above_ = 0;
  below_ = uint64_t{1} << 32;
  passed_over_.clear();
  return !failed_;
}

BaseStep MsgFolderReader::next(MsgFile& file) {
  if (failed_) {
    if (error_.empty()) error_ = "no *.MSG folder is open";
    return BaseStep::kError;
  }
  std::string name;
  while (walk_.next(name)) {
    const uint32_t number = msg_file_number(name);
    if (number == 0 || number <= above_ || number >= below_) continue;
    const std::string path = join(folder_, name);
    file = MsgFile();
    file.number = number;
    const BaseStep step = read(path, file);
    if (step != BaseStep::kEnd) return step;
  }
  if (walk_.failed()) return fail("'" + folder_ + "' cannot be read on as a folder");
  return BaseStep::kEnd;
}

// kMessage, or kEnd for a file that is passed over, or kError.
BaseStep MsgFolderReader::read(const std::string& path, MsgFile& file) {
  auto damaged = [&](const char* what) {
    file_.close();
    if (!pass_over_) return fail("'" + path + "' " + what);
    if (passed_over_.empty()) passed_over_ = path;
    return BaseStep::kEnd;
  };
  if (!file_.open(path, false)) {
    if (plain_file(path.c_str()) || !leads_somewhere(path.c_str())) return fail(file_.error());
    return damaged("is no plain file");
  }
  const uint64_t size = file_.size();
  unsigned char h[kHeader];
  if (size < kHeader) return damaged("is shorter than a message's header");
  if (!file_.read_exact(0, h, kHeader)) return fail(file_.error());
  if (file.number == 1 && msg_high_water(h, kHeader)) {
    file_.close();
    return BaseStep::kEnd;
  }
  const uint64_t text = size - kHeader;
  size_t head = static_cast<size_t>(std::min<uint64_t>(text, kTextLooked)), tail = 0;
  if (text > kTextLooked) {
    head = kTextLooked / 2;
    tail = kTextLooked - head;
  }
  char* bytes = text_.get();
  if (!file_.read_exact(kHeader, bytes, head) ||
      (tail > 0 && !file_.read_exact(size - tail, bytes + head, tail)))
    return fail(file_.error());
  file_.close();

  file.attribute = le16(h + 186);
  file.size = size;
  file.hash = fnv1a(fnv1a(0xCBF29CE484222325u, h, 164), bytes, std::min(head, kHashedText));
  file.origin = origin_in_text(std::string_view(bytes, head), std::string_view(bytes + head, tail));
  // The header's own address has no zone, and the bytes where some writers
  // keep zone and point hold dates in others'; tossers leave net and node 0
  // in echo mail, where the text has the address.
  const uint16_t node = le16(h + 168), net = le16(h + 172);
  if (file.origin.from == OriginFrom::kNone && (net != 0 || node != 0)) {
    file.origin.address = FidoAddress{0, net, node, 0};
    file.origin.from = OriginFrom::kHeader;
  }
  return BaseStep::kMessage;
}

}  // namespace kel
