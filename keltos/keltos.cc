#include "keltos.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bulletin.h"
#include "find.h"
#include "messages.h"
#include "tag_batch.h"

namespace kel {

namespace {

constexpr char kBanner[] =
    "\nKELTOS v1.02 - echo mail toss report bulletins\n"
    "Compiled on Mar-21-92.\n\n";
constexpr char kUsage[] =
    KEL_USAGE_START "KELTOS <log_file_name> <ANSI_output_file> "
    "<ASCII_output_file> <Config_File>\n";

using namespace msg;

constexpr TitleTexts kTitle = {"KELTOS", 10, "Echo mail tossed on this BBS",
                               "Echo areas that got new mail",
                               "in each toss, newest last"};
constexpr char kDivider[] = "-=-=-=-=-";

const AreaColours kAreaColours = {sgr::kWhite, sgr::kBrightYellow, sgr::kRed};

// A bulletin that the run adds its report section to. The section is written
// in place, where the first Ctrl-Z stands or at the end, so that the file
// keeps its inode, links, owner, mode and attributes. What stood from the
// Ctrl-Z on is saved first and written again behind the section; until both
// bulletins are durable, a run that ends early puts it back and cuts the file
// to its old size.
struct Bulletin {
  const char* name = "";           // the argument as given
  const char* open_failure = "";   // message when it cannot be made ready
  const char* write_failure = "";  // message when a write to it fails
  int fd = -1;
  FileInfo info;
  int64_t old_size = 0;    // its size when the lock was had
  int64_t section_at = 0;  // where the section goes: the first Ctrl-Z or the end
  bool begun = false;      // the section has begun and is not yet durable
  // The bytes from section_at to old_size: in memory when they are few, as a
  // SAUCE record and its comments are, else in an unnamed temporary file.
  char tail[kBlockSize];
  int64_t tail_len = 0;
  int tail_file = -1;
  DosOutput out;
};

DosInput area_list;
DosInput toss_log;
Bulletin ansi;
Bulletin ascii;
char bulletin_block[kBlockSize];  // for scanning and copying bulletins

// Copies n bytes from `from` (at from_at) to b at to_at through the block.
bool copy_range(int from, int64_t from_at, int to, int64_t to_at, int64_t n) {
  while (n > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(n, sizeof bulletin_block));
    int64_t got = read_at(from, bulletin_block, want, from_at);
    if (got <= 0 || !write_at(to, bulletin_block, got, to_at)) return false;
    from_at += got;
    to_at += got;
    n -= got;
  }
  return true;
}

// Puts a bulletin whose section has begun back as it was.
bool restore(Bulletin& b) {
  if (!b.begun) return true;
  b.begun = false;
  if (!b.info.regular) return true;  // a device keeps what it was given
  // Only the part of the tail that the section has covered is written back:
  // where the disk is full, that part at least has its room.
  const int64_t covered =
      std::min(b.out.reach, b.old_size) - b.section_at;
  bool ok = covered <= 0 ||
            (b.tail_file >= 0
                 ? copy_range(b.tail_file, 0, b.fd, b.section_at, covered)
                 : write_at(b.fd, b.tail, covered, b.section_at));
  return truncate_to(b.fd, b.old_size) && sync_file(b.fd) && ok;
}

// A run that ends early leaves both bulletins as they were. Should even that
// fail, the sysop has to know.
void restore_bulletins() {
  for (Bulletin* b : {&ansi, &ascii})
    if (!restore(*b))
      print_message(stdout, "\n\xFE Unable to restore '%s' as it was, check it.\n",
                    b->name);
}

// Creates a missing bulletin with its title block. It is written under a
// name of its own and given the bulletin's name only when complete, so no
// run ever sees a bulletin without its title, and of two runs that create it
// at once, one does. A file that cannot be created here is reported by the
// open that follows.
void create_bulletin(Bulletin& b, std::string_view title) {
  if (path_exists(b.name)) return;
  std::string temp;
  int fd = create_temp_beside(b.name, temp);
  if (fd < 0) return;
  DosOutput& out = b.out;  // free until the bulletin is open
  out.fd = fd;
  out.name = b.name;
  out.write_failure = b.write_failure;
  out.offset = 0;
  out.used = 0;
  // A title that cannot be written must not stay as an empty bulletin.
  static std::string pending;
  pending = temp;
  on_early_end([] { remove_file(pending.c_str()); });
  out.put(title);
  out.flush();
  if (!sync_file(fd)) fail(b.write_failure, b.name);
  on_early_end(nullptr);
  close_file(fd);
  if (publish_new(temp.c_str(), b.name) != 1) remove_file(temp.c_str());
}

// Makes a bulletin ready: creates it if missing, opens it, makes sure it is
// none of the run's other files, locks it and finds where its section goes.
// Any failure ends the run with the bulletin's open message.
void open_bulletin(Bulletin& b, std::string_view title,
                   std::initializer_list<const FileInfo*> others) {
  create_bulletin(b, title);
  b.fd = open_bulletin_file(b.name, open_update, b.open_failure, b.info, others);
  // Its size as it is now that no other run can change it.
  if (!file_info(b.fd, b.info)) fail(b.open_failure, b.name);
  b.out.fd = b.fd;
  b.out.name = b.name;
  b.out.write_failure = b.write_failure;
  b.out.positional = b.info.regular;
  b.old_size = b.section_at = b.info.size;
  if (!b.info.regular) return;
  // Readers of DOS text stop at the first Ctrl-Z, so a section behind it
  // would never be seen.
  for (int64_t at = 0; at < b.old_size;) {
    check_signal();
    int64_t got = read_at(b.fd, bulletin_block, sizeof bulletin_block, at);
    if (got < 0 && errno == EBADF) return;  // write-only: nothing to hide
    if (got <= 0) fail(b.open_failure, b.name);
    if (const void* z = memchr(bulletin_block, kCtrlZ, got)) {
      b.section_at = at + (static_cast<const char*>(z) - bulletin_block);
      return;
    }
    at += got;
  }
}

// Saves the bulletin's tail and starts its section where the tail stood.
void begin_section(Bulletin& b) {
  b.tail_len = b.old_size - b.section_at;
  if (b.tail_len > static_cast<int64_t>(sizeof b.tail)) {
    b.tail_file = open_scratch();
    if (b.tail_file < 0 ||
        !copy_range(b.fd, b.section_at, b.tail_file, 0, b.tail_len))
      fail(b.write_failure, b.name);
  } else if (b.tail_len > 0 &&
             read_at(b.fd, b.tail, b.tail_len, b.section_at) != b.tail_len) {
    fail(b.write_failure, b.name);
  }
  b.out.offset = b.out.reach = b.section_at;
  b.begun = true;
}

// Writes the saved tail behind the section and makes the bulletin durable.
void finish_section(Bulletin& b) {
  if (!b.begun) return;
  if (b.tail_file >= 0) {
    for (int64_t at = 0; at < b.tail_len;) {
      int64_t got = read_at(b.tail_file, bulletin_block, sizeof bulletin_block, at);
      if (got <= 0) fail(b.write_failure, b.name);
      b.out.put_raw(bulletin_block, got);
      at += got;
    }
  } else {
    b.out.put_raw(b.tail, b.tail_len);
  }
  b.out.flush();
  if (!sync_file(b.fd)) fail(b.write_failure, b.name);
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
    ansi.out.put(std::string("\n") + sgr::kReset + "------------- " +
                 sgr::kBrightYellowOnBlue + "[KEL-TOS]" + sgr::kCyan + " " +
                 stamp + " " + sgr::kReset + "\n");
    ascii.out.put("\n------------- [KEL-TOS] " + stamp + "\n");
  }
  ansi.out.put(area_line(tag, count, "message(s) tossed", &kAreaColours));
  ascii.out.put(area_line(tag, count, "message(s) tossed", nullptr));
  put_console(area_line(tag, count, "messages tossed", nullptr));
}

void tally() {
  const time_t run_time = time(nullptr);
  tally_tags(area_list, toss_log, kTagBatchBudget,
             [run_time](std::string_view tag, int64_t count) {
               report_area(tag, count, run_time);
             });
}

}  // namespace

std::string format_stamp(time_t run_time) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed",
                                      "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr",
                                        "May", "Jun", "Jul", "Aug",
                                        "Sep", "Oct", "Nov", "Dec"};
  const LocalTime tm = local_time(run_time);
  char text[64];
  snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %4d\n",
           kDays[tm.weekday], kMonths[tm.month], tm.day, tm.hour, tm.minute,
           tm.second, tm.year);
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

void tally_tags(DosInput& area_list, DosInput& log, size_t budget,
                const std::function<void(std::string_view, int64_t)>& report) {
  TagBatch batch(budget);
  std::vector<int64_t> counts;
  auto count_batch = [&] {
    if (batch.size() == 0) return;
    batch.count(log, counts);
    for (size_t i = 0; i < batch.size(); ++i)
      if (counts[i] != 0) report(batch.tag(i), counts[i]);
    batch.clear();
  };
  std::string tag;
  while (read_line(area_list, tag)) {
    if (tag.empty()) continue;  // an empty line names no area
    if (batch.add(tag)) continue;
    count_batch();
    if (batch.add(tag)) continue;
    // A tag that no batch can take is held whole and searched alone.
    int64_t count = count_tag_lines(log, tag);
    if (count != 0) report(tag, count);
  }
  count_batch();
}

int keltos_main(int argc, char** argv) {
  binary_stdout();
  catch_signals();
  std::set_new_handler([] { fail(kNoMemory, ""); });
  put_console(kBanner);
  if (argc != 5) {
    put_console(kUsage);
    flush_console();
    return 1;
  }
  if (!open_input(area_list, argv[4], kReadConfig)) fail(kOpenConfig, argv[4]);
  if (!open_input(toss_log, argv[1], kReadLog)) fail(kOpenLog, argv[1]);

  ansi.name = argv[2];
  ansi.open_failure = kOpenAnsi;
  ansi.write_failure = kWriteAnsi;
  // The bars are 79 and 81 characters. On the ANSI screen bar 1 runs on into
  // bar 2, so bar 2 shows one column left of its own columns, and bar 1's
  // divider stands one column further left there to stay above bar 2's.
  open_bulletin(ansi,
                ansi_title(title_bar1(kTitle, 79, 34, kDivider),
                           title_bar2(kTitle, 81, kDivider)),
                {&area_list.info, &toss_log.info});

  ascii.name = argv[3];
  ascii.open_failure = kOpenAscii;
  ascii.write_failure = kWriteAscii;
  open_bulletin(ascii,
                title_bar1(kTitle, 79, 35, kDivider) + "\n" +
                    title_bar2(kTitle, 81, kDivider) + "\n",
                {&area_list.info, &toss_log.info, &ansi.info});

  on_early_end(restore_bulletins);
  tally();
  // The console has seen every line before the sections are made final, so
  // a console that fails undoes them too.
  flush_console();
  finish_section(ansi);
  finish_section(ascii);
  ansi.begun = ascii.begun = false;  // both are durable: nothing to undo now
  on_early_end(nullptr);
  return 0;
}

}  // namespace kel
