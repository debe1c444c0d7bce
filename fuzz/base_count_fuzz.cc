// Counts what a message base, JAM, Squish or *.MSG as the input's first byte
// chooses, gained since a mark, and checks what the count promises: no crash
// or read out of bounds; a base it cannot read keeps the mark it was given;
// a count of no less than 0, of no more than the base has records, and of 0
// with no mark; and a mark reached that a count from it finds nothing after
// and keeps.
//
// The mark is the input's own (its format, number and two ids) or the one a
// count with no mark reaches on the base with one of its files cut, as a
// base before a toss is.
//
// The input: a byte of kind (its low bits the format; bit 2 which file is
// cut; bit 3 a mark of the input's own, bit 4 none at all; bit 5 a mark of
// a base that was there; bits 6 and 7 how many seconds after the files were
// written the count runs, which waits for the files of the last 5), two
// bytes of where the cut falls, two bytes of the first file's size, two of
// the .jdt's size, twelve of the input's mark (its number and two ids), a
// byte of its format, then the first file (.jdx, .sqi or 1.MSG) and the
// rest, the second (.jhr, .sqd or 2.MSG). Numbers are little endian.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base_count.h"
#include "fuzz_folder.h"

namespace {

const char* const kFiles[] = {"base.jhr", "base.jdx", "base.jdt", "base.sqd",
                              "base.sqi", "1.msg",    "2.msg",    nullptr};
constexpr int64_t kWritten = 1000000000;
const std::vector<kel::FidoAddress> kAkas = {{2, 5020, 999, 0}, {0, 201, 100, 0}};

const std::string& folder() { return fuzz_folder("kel-count-fuzz", kFiles); }

// Writes a file of the base, stamped when the count takes it to be written.
void put(const std::string& name, const std::string& bytes) {
  const std::string path = folder() + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) abort();
  struct timeval times[2] = {{kWritten, 0}, {kWritten, 0}};
  if (utimes(path.c_str(), times) != 0) abort();
}

uint32_t le(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

char letter_of(kel::day::BaseFormat f) {
  return f == kel::day::BaseFormat::kJam ? 'j' : f == kel::day::BaseFormat::kSquish ? 's' : 'm';
}

void check(const kel::day::AreaBase& area, const kel::day::BaseMark* from, bool wait, int64_t now,
           int64_t records) {
  using kel::day::BaseGain;
  const BaseGain g = kel::day::count_gain(area, from, kAkas, wait, now);
  if (g.reached.format != letter_of(area.format) && g.kind != BaseGain::kUnread) abort();
  if (g.count < 0 || g.count > records) abort();
  switch (g.kind) {
    case BaseGain::kUnread:
      if (g.why.empty() || g.count != 0) abort();
      if (!(g.reached == (from ? *from : kel::day::missing_mark(area)))) abort();
      return;
    case BaseGain::kCannotTell:
      if (g.why.empty() || g.count != 0 || !from) abort();
      break;
    case BaseGain::kCounted:
      if (!from && g.count != 0) abort();
      break;
  }
  if (g.reached.path != area.path) abort();
  // A count that told nothing, or only marked the base, may not have read
  // all of it: the next one can find it broken, and keeps the mark then.
  const BaseGain again = kel::day::count_gain(area, &g.reached, kAkas, wait, now);
  if (again.kind == BaseGain::kCannotTell || again.count != 0 || !(again.reached == g.reached))
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHead = 20;
  if (size < kHead) return 0;
  using kel::day::BaseFormat;
  const unsigned kind = data[0];
  const BaseFormat format = kind % 4 == 0   ? BaseFormat::kJam
                            : kind % 4 == 1 ? BaseFormat::kSquish
                                            : BaseFormat::kMsg;
  const bool cut_first = kind & 4, own_mark = kind & 8, no_mark = kind & 16;
  const bool wait = format == BaseFormat::kMsg;
  const int64_t now = kWritten + 3 * (kind >> 6);
  const size_t first_size = std::min<size_t>(le(data + 3, 2), size - kHead);
  const std::string jdt(le(data + 5, 2), '\0');
  const std::string first(reinterpret_cast<const char*>(data) + kHead, first_size);
  const std::string second(reinterpret_cast<const char*>(data) + kHead + first_size,
                           size - kHead - first_size);
  const std::string& to_cut = cut_first ? first : second;
  const std::string cut = to_cut.substr(0, le(data + 1, 2) % (to_cut.size() + 1));

  kel::day::AreaBase area;
  area.format = format;
  area.path = format == BaseFormat::kMsg ? folder() : folder() + "/base";
  const char* names[3][2] = {
      {"base.jdx", "base.jhr"}, {"base.sqi", "base.sqd"}, {"1.msg", "2.msg"}};
  const int f = format == BaseFormat::kJam ? 0 : format == BaseFormat::kSquish ? 1 : 2;
  auto write = [&](bool whole) {
    put(names[f][0], whole || !cut_first ? first : cut);
    put(names[f][1], whole || cut_first ? second : cut);
    if (format == BaseFormat::kJam) put("base.jdt", jdt);
  };

  kel::day::BaseMark mark;
  if (own_mark) {
    mark.format = "jsm"[data[19] % 3];
    mark.present = kind & 32;
    mark.number = le(data + 7, 4);
    mark.id = le(data + 11, 4);
    mark.id2 = le(data + 15, 4);
    mark.path = area.path;
  } else {
    // The base before it gained what the whole one holds.
    write(false);
    mark = kel::day::count_gain(area, nullptr, kAkas, wait, now).reached;
  }
  write(true);
  // A base holds no more messages than records: index records, or files.
  const int64_t records = format == BaseFormat::kJam      ? first.size() / 8
                          : format == BaseFormat::kSquish ? first.size() / 12
                                                          : 2;
  check(area, no_mark ? nullptr : &mark, wait, now, records);
  return 0;
}
