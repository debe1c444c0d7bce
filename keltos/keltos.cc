#include "keltos.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bulletin.h"
#include "find.h"

namespace kel {

namespace {

constexpr char kBanner[] =
    "\nKELTOS v1.02 - echo mail toss report bulletins\n"
    "Compiled on Mar-21-92.\n\n";
constexpr char kUsage[] =
    "\xFE Useage: KELTOS <log_file_name> <ANSI_output_file> "
    "<ASCII_output_file> <Config_File>\n";
constexpr char kOpenConfig[] =
    "\xFE Unable to open configuration file '%s', Aborting.";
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

constexpr char kDivider[] = "-=-=-=-=-";
constexpr char kTitleName[] = "KELTOS";
constexpr char kTitleVersion[] = "v 1.02";
constexpr char kTitleNotice1[] = "Echo mail tossed on this BBS";
constexpr char kTitleNotice2a[] = "Echo areas that got new mail";
constexpr char kTitleNotice2b[] = "in each toss, newest last";

const AreaColours kAreaColours = {sgr::kWhite, sgr::kBrightYellow, sgr::kRed};

// The bars are 79 and 81 characters. On the ANSI screen bar 1 runs on into
// bar 2, so bar 2 shows one column left of its own columns, and bar 1's divider
// stands one column further left there to stay above bar 2's.
std::string title_text1(size_t divider_column) {
  return bar_text(79, {{10, kTitleName},
                       {18, kTitleVersion},
                       {divider_column, kDivider},
                       {divider_column + 10, kTitleNotice1}});
}

std::string title_text2() {
  return bar_text(81, {{3, kTitleNotice2a}, {35, kDivider}, {45, kTitleNotice2b}});
}

// A bulletin that the run appends its report section to.
struct Bulletin {
  const char* name = "";           // the argument as given
  const char* write_failure = "";  // message when a write to it fails
  FILE* append = nullptr;          // the file opened for appending
  off_t ctrl_z = -1;               // where its first Ctrl-Z stood, or -1
  int original = -1;               // the file as found, when it had a Ctrl-Z
  FILE* out = nullptr;             // receives the section once it has begun
  std::string target;              // the file that the rebuilt copy replaces
  std::string copy;                // the rebuilt copy while it is unfinished
};

DosInput area_list;
DosInput toss_log;
Bulletin ansi;
Bulletin ascii;
char bulletin_block[kBlockSize];  // for scanning and copying bulletins

// An unfinished copy must not outlive a run that ends early.
void remove_copies() {
  for (Bulletin* b : {&ansi, &ascii})
    if (!b->copy.empty()) unlink(b->copy.c_str());
}

void write_to(Bulletin& b, std::string_view text) {
  if (!put_text(b.out, text)) fail(b.write_failure, b.name);
}

FILE* open_bulletin(const char* name, std::string_view title,
                    const char* write_failure) {
  struct stat st;
  if (stat(name, &st) != 0 && errno == ENOENT) {
    // A file that cannot be created here is reported by the append below.
    if (FILE* f = fopen(name, "wbx")) {
      bool ok = put_text(f, title);
      if (!close_output(f) || !ok) fail(write_failure, name);
    }
  }
  return fopen(name, "ab");
}

// Notes where the first Ctrl-Z of the bulletin stands. Readers of DOS text
// stop there, so a section appended behind it would never be seen.
void find_ctrl_z(Bulletin& b, const char* open_failure) {
  struct stat st;
  if (fstat(fileno(b.append), &st) != 0 || !S_ISREG(st.st_mode)) return;
  int fd = open(b.name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;  // unreadable, so nothing can be hidden from a reader
  off_t offset = 0;
  for (;;) {
    ssize_t got = read(fd, bulletin_block, sizeof bulletin_block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail(open_failure, b.name);
    if (got == 0) break;
    if (const void* z = memchr(bulletin_block, kCtrlZ, got)) {
      b.ctrl_z = offset + (static_cast<const char*>(z) - bulletin_block);
      b.original = fd;
      return;
    }
    offset += got;
  }
  close(fd);
}

// Copies bytes [from, to) of the bulletin as found into its rebuilt copy, up
// to the end of the file when to is -1.
void copy_bytes(Bulletin& b, off_t from, off_t to) {
  while (to < 0 || from < to) {
    size_t want = sizeof bulletin_block;
    if (to >= 0) want = std::min<off_t>(want, to - from);
    ssize_t got = pread(b.original, bulletin_block, want, from);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || (got == 0 && to >= 0)) fail(b.write_failure, b.name);
    if (got == 0) break;
    if (fwrite(bulletin_block, 1, got, b.out) != static_cast<size_t>(got))
      fail(b.write_failure, b.name);
    from += got;
  }
}

// Makes b ready for the report section. Where the bulletin holds a Ctrl-Z,
// the section has to go in front of it, so the file is rebuilt in a copy
// beside it that replaces it only once complete: a failure on the way leaves
// the old file as it was.
void begin_section(Bulletin& b) {
  if (b.ctrl_z < 0) {
    b.out = b.append;
    return;
  }
  char* real = realpath(b.name, nullptr);
  if (!real) fail(b.write_failure, b.name);
  b.target = real;
  free(real);
  std::string copy = b.target.substr(0, b.target.rfind('/') + 1);
  copy += ".keltos-XXXXXX";
  int fd = mkstemp(copy.data());
  if (fd < 0) fail(b.write_failure, b.name);
  b.copy = copy;
  struct stat st;
  if (fstat(b.original, &st) != 0 || fchmod(fd, st.st_mode & 07777) != 0)
    fail(b.write_failure, b.name);
  if (fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Only the owner of the old file is lost; the text is what matters.
  }
  b.out = fdopen(fd, "wb");
  if (!b.out) fail(b.write_failure, b.name);
  copy_bytes(b, 0, b.ctrl_z);
}

// Completes the bulletin's writes; any failure ends the run with its message.
void finish_bulletin(Bulletin& b) {
  if (b.copy.empty()) {
    if (!close_output(b.append)) fail(b.write_failure, b.name);
    return;
  }
  copy_bytes(b, b.ctrl_z, -1);
  if (fflush(b.out) != 0 || fsync(fileno(b.out)) != 0 || !close_output(b.out) ||
      rename(b.copy.c_str(), b.target.c_str()) != 0)
    fail(b.write_failure, b.name);
  b.copy.clear();
  fclose(b.append);
}

// Writes one area line to the bulletins and the console, with the report
// header in front of the run's first one.
void report_area(std::string_view tag, int64_t count, time_t run_time) {
  static bool header_written = false;
  if (!header_written) {
    header_written = true;
    begin_section(ansi);
    begin_section(ascii);
    std::string stamp = format_stamp(run_time);
    write_to(ansi, std::string("\n") + sgr::kReset + "------------- " +
                       sgr::kBrightYellowOnBlue + "[KEL-TOS]" + sgr::kCyan +
                       " " + stamp + " " + sgr::kReset + "\n");
    write_to(ascii, "\n------------- [KEL-TOS] " + stamp + "\n");
  }
  write_to(ansi, area_line(tag, count, "message(s) tossed", &kAreaColours));
  write_to(ascii, area_line(tag, count, "message(s) tossed", nullptr));
  put_text(stdout, area_line(tag, count, "messages tossed", nullptr));
}

void tally() {
  const time_t run_time = time(nullptr);
  std::string tag;
  while (read_line(area_list, tag)) {
    if (tag.empty()) continue;  // an empty line names no area
    int64_t count = count_tag_lines(toss_log, tag);
    if (count != 0) report_area(tag, count, run_time);
  }
}

}  // namespace

std::string format_stamp(time_t run_time) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed",
                                      "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                        "May", "Jun", "Jul", "Aug",
                                        "Sep", "Oct", "Nov", "Dec"};
  tzset();
  struct tm tm = {};
  localtime_r(&run_time, &tm);
  char text[64];
  snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %4d\n",
           kDays[tm.tm_wday], kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour,
           tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  return text;
}

int64_t count_tag_lines(DosInput& log, std::string_view tag) {
  int64_t count = 0;
  if (tag.empty()) {
    bool open_line = false;
    while (fill(log, 0)) {
      const char* p = log.data;
      const char* end = p + log.len;
      while (const void* lf = memchr(p, '\n', end - p)) {
        ++count;
        p = static_cast<const char*>(lf) + 1;
      }
      open_line = p != end;
    }
    rewind_input(log);
    return count + open_line;
  }

  // A match cannot hold an LF, so it lies within one line, and all that has
  // to cross a block boundary is the last tag-length-minus-one bytes.
  const size_t m = tag.size();
  bool skipping = false;  // the current line is counted: go on to its end
  size_t keep = 0;
  while (fill(log, keep)) {
    const char* p = log.data;
    const char* end = p + log.len;
    if (skipping) {
      const void* lf = memchr(p, '\n', end - p);
      if (!lf) {
        keep = 0;
        continue;
      }
      p = static_cast<const char*>(lf) + 1;
      skipping = false;
    }
    for (;;) {
      const char* hit = find_bytes(p, end - p, tag);
      if (!hit) {
        keep = std::min<size_t>(m - 1, end - p);
        break;
      }
      ++count;
      const void* lf = memchr(hit + m, '\n', end - (hit + m));
      if (!lf) {
        skipping = true;
        keep = 0;
        break;
      }
      p = static_cast<const char*>(lf) + 1;
    }
  }
  rewind_input(log);
  return count;
}

int keltos_main(int argc, char** argv) {
  put_text(stdout, kBanner);
  if (argc != 5) {
    put_text(stdout, kUsage);
    return 1;
  }
  if (!open_input(area_list, argv[4], kReadConfig)) fail(kOpenConfig, argv[4]);
  if (!open_input(toss_log, argv[1], kReadLog)) fail(kOpenLog, argv[1]);
  atexit(remove_copies);

  ansi.name = argv[2];
  ansi.write_failure = kWriteAnsi;
  ansi.append = open_bulletin(
      argv[2], ansi_title(title_text1(34), title_text2()), kWriteAnsi);
  if (!ansi.append) fail(kOpenAnsi, argv[2]);
  find_ctrl_z(ansi, kOpenAnsi);

  ascii.name = argv[3];
  ascii.write_failure = kWriteAscii;
  ascii.append = open_bulletin(
      argv[3], title_text1(35) + "\n" + title_text2() + "\n", kWriteAscii);
  if (!ascii.append) fail(kOpenAscii, argv[3]);
  find_ctrl_z(ascii, kOpenAscii);

  tally();
  finish_bulletin(ansi);
  finish_bulletin(ascii);
  finish_console();
  return 0;
}

}  // namespace kel
