#include "kelsum.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "bulletin.h"
#include "find.h"

namespace kel {

namespace {

constexpr char kBanner[] =
    "\nKELSUM v1.02 - daily echo mail summary bulletins\n"
    "Compiled on Mar-21-92.\n\n";
constexpr char kUsage1[] =
    "\xFE Useage: KELSUM <ASCII_OUTPUT_FILE_FROM_KEL-TOS> "
    "<KELSUM_ANSI_OUTPUT_FILE> ...";
constexpr char kUsage2[] =
    "          <KELSUM_ASCII_OUTPUT_FILE> <KELSUM_CONFIG_FILE>\n";
constexpr char kOpenConfig[] =
    "\xFE Unable to open configuration file '%s', Aborting.\n";
constexpr char kOpenLog[] = "\xFE Unable to open log file '%s', Aborting.";
constexpr char kOpenAnsi[] =
    "\xFE Unable to open ANSI output file '%s', Aborting.";
constexpr char kOpenAscii[] =
    "\xFE Unable to open ASCII output file '%s'. Aborting.";
constexpr char kReadConfig[] =
    "\xFE Unable to read configuration file '%s', Aborting.";
constexpr char kReadLog[] = "\xFE Unable to read log file '%s', Aborting.";
constexpr char kWriteAnsi[] =
    "\xFE Unable to write ANSI output file '%s', Aborting.";
constexpr char kWriteAscii[] =
    "\xFE Unable to write ASCII output file '%s', Aborting.";

constexpr char kTitleName[] = "KELSUM";
constexpr char kTitleVersion[] = "v 1.02";
constexpr char kTitleNotice1[] = "Daily echo mail summary";
constexpr char kTitleNotice2a[] = "Messages received yesterday";
constexpr char kTitleNotice2b[] = "per echo area on this BBS";
constexpr char kWhat[] = "message(s) received yesterday";

const AreaColours kAreaColours = {sgr::kWhite, sgr::kBrightYellow,
                                  sgr::kWhite};

// The ANSI bars are one screen row each; the ASCII ones are 78 and 82
// characters with a longer divider.
std::string title_text(size_t length, std::string_view divider,
                       bool first) {
  size_t after = 35 + divider.size() + 1;
  if (first)
    return bar_text(length, {{11, kTitleName},
                             {18, kTitleVersion},
                             {35, divider},
                             {after, kTitleNotice1}});
  return bar_text(length,
                  {{3, kTitleNotice2a}, {35, divider}, {after, kTitleNotice2b}});
}

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b < 0 ? std::numeric_limits<int64_t>::min()
               : std::numeric_limits<int64_t>::max();
}

// A position in the report's data that can move across blocks. Only the
// bytes still needed are kept when the next block is read.
struct Scan {
  DosInput& in;
  size_t i = 0;
  bool space_before = true;  // whether the byte before data[0] ends a word

  bool after_space(size_t at) const {
    return at == 0 ? space_before : is_space(in.data[at - 1]);
  }
  // Keeps the bytes from `from` on and reads more after them; false when the
  // data has ended. The position moves with the kept bytes.
  bool more(size_t from) {
    space_before = after_space(from);
    i = i > from ? i - from : 0;
    return fill(in, in.len - from);
  }
};

// Reads the count word that starts at scan.i and returns what it adds: the
// number behind its first character, read as atoi reads, if that character is
// "(", else nothing. Large values saturate.
int64_t read_count_word(Scan& s) {
  const bool counts = s.in.data[s.i] == '(';
  ++s.i;
  enum { kSign, kDigits, kRest } state = kSign;
  bool negative = false;
  uint64_t magnitude = 0;
  constexpr uint64_t kCap = uint64_t{1} << 63;
  for (;;) {
    for (; s.i < s.in.len && !is_space(s.in.data[s.i]); ++s.i) {
      char c = s.in.data[s.i];
      if (state == kSign && (c == '+' || c == '-')) {
        negative = c == '-';
        state = kDigits;
      } else if (state != kRest && c >= '0' && c <= '9') {
        state = kDigits;
        unsigned digit = c - '0';
        magnitude = magnitude > (kCap - digit) / 10 ? kCap : magnitude * 10 + digit;
      } else {
        state = kRest;
      }
    }
    if (s.i < s.in.len || !s.more(s.in.len)) break;
  }
  if (!counts) return 0;
  if (negative)
    return magnitude == kCap ? std::numeric_limits<int64_t>::min()
                             : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(
      std::min<uint64_t>(magnitude, std::numeric_limits<int64_t>::max()));
}

DosInput area_list;
DosInput report;
DosOutput ansi;
DosOutput ascii;
FileInfo ansi_info;

void write_ansi(std::string_view text) { ansi.put(text); }
void write_ascii(std::string_view text) { ascii.put(text); }

// Opens a bulletin of this tool and empties it, holding a lock so that no
// other run writes it at the same time. It must be none of the run's other
// files, which would be lost with it. Any failure ends the run with the
// bulletin's open message.
void open_bulletin(DosOutput& out, const char* name, const char* open_failure,
                   const char* write_failure, FileInfo& info,
                   std::initializer_list<const FileInfo*> others) {
  out.fd = open_or_create(name);
  out.name = name;
  out.write_failure = write_failure;
  if (out.fd < 0 || !file_info(out.fd, info) || info.directory)
    fail(open_failure, name);
  for (const FileInfo* other : others)
    if (same_file(info, *other)) fail(open_failure, name);
  if (!lock_file(out.fd, true)) {
    check_signal();
    fail(open_failure, name);
  }
  out.positional = info.regular;
  if (info.regular && !truncate_to(out.fd, 0)) fail(open_failure, name);
}

void summarize() {
  int64_t total = 0;
  int64_t areas = 0;
  Word name;
  while (read_word(area_list, name)) {
    int64_t sum = sum_area(report, name);
    if (sum != 0) {
      areas = saturating_add(areas, 1);
      total = saturating_add(total, sum);
      write_ansi(area_line(name.view(), sum, kWhat, &kAreaColours));
      write_ascii(area_line(name.view(), sum, kWhat, nullptr));
      put_console(area_line(name.view(), sum, kWhat, nullptr));
    }
    rewind_input(report);
  }
  const std::string t = std::to_string(total);
  const std::string a = std::to_string(areas);
  write_ansi(std::string("\n") + sgr::kGreen + "     The BBS received" +
             sgr::kYellow + " " + t + " " + sgr::kGreen + "messages in" +
             sgr::kYellow + " " + a + " " + sgr::kGreen +
             "echo areas yesterday" + sgr::kReset + "\n\n");
  write_ascii("\n     The BBS received " + t + " messages in " + a +
              " echo areas yesterday\n\n");
}

}  // namespace

bool read_word(DosInput& in, Word& word) {
  for (;;) {
    while (in.pos < in.len && is_space(in.data[in.pos])) ++in.pos;
    if (in.pos < in.len) break;
    if (!fill(in, 0)) return false;
  }
  word.len = 0;
  word.too_long = false;
  for (;;) {
    for (; in.pos < in.len && !is_space(in.data[in.pos]); ++in.pos) {
      if (word.len < kWordMax)
        word.text[word.len++] = in.data[in.pos];
      else
        word.too_long = true;
    }
    if (in.pos < in.len || !fill(in, 0)) return true;
  }
}

int64_t sum_area(DosInput& report, const Word& name) {
  if (name.too_long || name.len == 0) return 0;
  const size_t m = name.len;
  int64_t sum = 0;
  Scan s{report};
  if (!fill(report, 0)) return 0;
  for (;;) {
    // Find the next place where the name stands as a whole word.
    const char* base = report.data;
    const char* found = find_bytes(base + s.i, report.len - s.i, name.view());
    if (!found) {
      if (!s.more(report.len - std::min(m - 1, report.len - s.i))) break;
      continue;
    }
    size_t at = found - base;
    if (at + m == report.len) {
      // The byte after it is in the next block; the name as the last word
      // of the report has no count word.
      s.i = at;
      if (!s.more(at)) break;
      continue;
    }
    if (!s.after_space(at) || !is_space(base[at + m])) {
      s.i = at + 1;
      continue;
    }
    // The next word is its count word.
    s.i = at + m;
    bool have_word = true;
    for (;;) {
      while (s.i < report.len && is_space(report.data[s.i])) ++s.i;
      if (s.i < report.len) break;
      if (!s.more(report.len)) {
        have_word = false;
        break;
      }
    }
    if (!have_word) break;
    sum = saturating_add(sum, read_count_word(s));
  }
  return sum;
}

int kelsum_main(int argc, char** argv) {
  binary_stdout();
  catch_signals();
  put_console(kBanner);
  if (argc != 5) {
    put_console(std::string(kUsage1) + kUsage2);
    flush_console();
    return 1;
  }
  if (!open_input(area_list, argv[4], kReadConfig)) fail(kOpenConfig, argv[4]);
  if (!open_input(report, argv[1], kReadLog)) fail(kOpenLog, argv[1]);
  // A shared lock: a toss report tool run adds its section whole or not at
  // all while this run reads.
  if (!lock_file(report.fd, false)) {
    check_signal();
    fail(kOpenLog, argv[1]);
  }

  open_bulletin(ansi, argv[2], kOpenAnsi, kWriteAnsi, ansi_info,
                {&area_list.info, &report.info});
  write_ansi(ansi_title(title_text(80, "-=-=-=-=-", true),
                        title_text(80, "-=-=-=-=-", false)));
  ansi.flush();  // the title stays, whatever comes after

  FileInfo ascii_info;
  open_bulletin(ascii, argv[3], kOpenAscii, kWriteAscii, ascii_info,
                {&area_list.info, &report.info, &ansi_info});
  write_ascii(title_text(78, "-=-=-=-=-=-", true) + "\n" +
              title_text(82, "-=-=-=-=-=-", false) + "\n\n");
  ascii.flush();

  summarize();
  ansi.flush();
  ascii.flush();
  if (!close_file(ansi.fd)) fail(kWriteAnsi, argv[2]);
  if (!close_file(ascii.fd)) fail(kWriteAscii, argv[3]);
  flush_console();
  return 0;
}

}  // namespace kel
