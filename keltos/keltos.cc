#include "keltos.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "bulletin.h"
#include "find.h"
#include "held.h"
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
// keeps its inode, links, owner, mode and attributes. Readers of DOS text
// stop at the first Ctrl-Z, so while the section and the bytes behind it are
// written, a Ctrl-Z stands where the section begins: a reader sees the old
// bulletin until one last byte makes the new one whole.
struct Bulletin {
  const char* name = "";           // the argument as given
  const char* open_failure = "";   // message when it cannot be made ready
  const char* write_failure = "";  // message when a write to it fails
  int fd = -1;
  FileInfo info;
  int64_t old_size = 0;    // its size when the lock was had
  int64_t section_at = 0;  // where the section goes: the first Ctrl-Z or the end
  HeldBytes tail;          // what stood from section_at on, to go behind it
  HeldBytes section;       // the run's section, until the tally is done
  // Writes have begun; until the bulletin is whole, an early end puts the
  // old bytes of [dirty_from, dirty_to) back and cuts the file to old_size.
  bool begun = false;
  int64_t dirty_from = std::numeric_limits<int64_t>::max(), dirty_to = 0;
};

DosInput area_list;
DosInput toss_log;
Bulletin ansi;
Bulletin ascii;
char bulletin_block[kBlockSize];  // for reading and copying bulletins

// Writes to a bulletin, noting what of its old bytes the write covers.
bool write_noted(Bulletin& b, const char* p, size_t n, int64_t at) {
  size_t written = 0;
  bool ok = write_at(b.fd, p, n, at, &written);
  const int64_t end = std::min(at + static_cast<int64_t>(written), b.old_size);
  if (end > at) {
    b.dirty_from = std::min(b.dirty_from, at);
    b.dirty_to = std::max(b.dirty_to, end);
  }
  return ok;
}

// Puts a bulletin that is not yet whole back as it was. Its Ctrl-Z where the
// section begins was never replaced, so readers see the old bulletin while
// the old bytes behind it are put back.
bool restore(Bulletin& b) {
  if (!b.begun) return true;
  b.begun = false;
  bool ok = true;
  for (int64_t at = b.dirty_from; at < b.dirty_to && ok;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(b.dirty_to - at, sizeof bulletin_block));
    size_t got = b.tail.read_or_zero(at - b.section_at, bulletin_block, want);
    ok = got > 0 && write_at(b.fd, bulletin_block, got, at);
    at += got;
  }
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
// open that follows. A name that is a link to a missing file stays a link:
// the bulletin is created where the link points, as kelsum creates its own.
void create_bulletin(Bulletin& b, std::string_view title) {
  if (path_exists(b.name)) return;
  std::string name, temp;
  if (!name_behind_links(b.name, name)) return;
  int fd = create_temp_beside(name.c_str(), temp);
  if (fd < 0) return;
  // A title that cannot be written must not stay as an empty bulletin.
  static std::string pending;
  pending = temp;
  on_early_end([] { remove_file(pending.c_str()); });
  std::string bytes;
  for (char c : title) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  if (!write_at(fd, bytes.data(), bytes.size(), 0) || !sync_file(fd))
    fail(b.write_failure, b.name);
  on_early_end(nullptr);
  close_file(fd);
  if (publish_new(temp.c_str(), name.c_str()) != 1) remove_file(temp.c_str());
}

// Makes a bulletin ready: creates it if missing, opens it, makes sure it is
// none of the run's other files, and locks it. Then it reads the bulletin
// once, for its size now that no other run can change it, for where its
// section goes (readers of DOS text stop at the first Ctrl-Z, so a section
// behind it would never be seen) and for the bytes from there on. Any
// failure ends the run with the bulletin's open message.
void open_bulletin(Bulletin& b, std::string_view title,
                   std::initializer_list<const FileInfo*> others) {
  create_bulletin(b, title);
  b.fd = open_update(b.name);
  if (b.fd < 0 || !file_info(b.fd, b.info) || b.info.directory)
    fail(b.open_failure, b.name);
  for (const FileInfo* other : others)
    if (same_file(b.info, *other)) fail(b.open_failure, b.name);
  lock_or_fail(b.fd, true, b.info.regular, b.open_failure, b.name);
  b.tail.beside = b.section.beside = b.name;
  if (!b.info.regular) return;
  bool found = false;
  int64_t at = 0;
  for (;;) {
    check_signal();
    int64_t got = read_at(b.fd, bulletin_block, sizeof bulletin_block, at);
    if (got < 0 && errno == EBADF && at == 0) {
      // Write-only: what it holds is hidden from this run, and its section
      // goes at the end.
      at = end_offset(b.fd);
      if (at < 0) fail(b.open_failure, b.name);
      break;
    }
    if (got < 0) fail(b.open_failure, b.name);
    if (got == 0) break;
    const char* from = bulletin_block;
    if (!found) {
      from = static_cast<const char*>(memchr(bulletin_block, kCtrlZ, got));
      if (from) {
        found = true;
        b.section_at = at + (from - bulletin_block);
      }
    }
    if (from) b.tail.append(from, bulletin_block + got - from);
    at += got;
  }
  b.old_size = at;
  if (!found) b.section_at = at;
}

// Writes all of the held section but its first byte into the bulletin, and
// the tail behind it, and syncs. A Ctrl-Z stands where the section begins,
// so readers still see the old bulletin; the tail goes behind the section
// from its end on, so that the file ends with the tail's last bytes, a
// SAUCE record among them, at every moment.
void prepare_section(Bulletin& b) {
  const int64_t length = b.section.size();
  if (length == 0) return;
  if (!b.info.regular) {
    for (int64_t at = 0; at < length;) {
      size_t got = b.section.read(at, bulletin_block, sizeof bulletin_block);
      if (!write_all(b.fd, bulletin_block, got)) fail(b.write_failure, b.name);
      at += got;
    }
    return;
  }
  b.begun = true;
  const int64_t at = b.section_at;
  auto put = [&b](const char* p, size_t n, int64_t where) {
    check_signal();
    if (!write_noted(b, p, n, where)) fail(b.write_failure, b.name);
  };
  if (b.tail.size() == 0) put("\x1A", 1, at);
  for (int64_t end = b.tail.size(); end > 0;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(end, sizeof bulletin_block));
    int64_t from = end - static_cast<int64_t>(want);
    size_t got = b.tail.read(from, bulletin_block, want);
    put(bulletin_block, got, at + length + from);
    end = from;
  }
  for (int64_t i = 1; i < length;) {
    size_t got = b.section.read(i, bulletin_block, sizeof bulletin_block);
    put(bulletin_block, got, at + i);
    i += got;
  }
  if (!sync_file(b.fd)) fail(b.write_failure, b.name);
}

// Writes the section's first byte over the Ctrl-Z: from then on readers see
// the new bulletin, so it is never taken back, whatever fails after it.
void make_whole(Bulletin& b) {
  if (!b.begun) return;
  char first;
  b.section.read(0, &first, 1);
  if (!write_noted(b, &first, 1, b.section_at)) fail(b.write_failure, b.name);
  b.begun = false;
}

// Writes one area line to the held sections and the console, with the
// report header in front of the run's first one.
void report_area(std::string_view tag, int64_t count, time_t run_time) {
  if (ansi.section.size() == 0) {
    std::string stamp = format_stamp(run_time);
    ansi.section.put(std::string("\n") + sgr::kReset + "------------- " +
                     sgr::kBrightYellowOnBlue + "[KEL-TOS]" + sgr::kCyan + " " +
                     stamp + " " + sgr::kReset + "\n");
    ascii.section.put("\n------------- [KEL-TOS] " + stamp + "\n");
  }
  ansi.section.put(area_line(tag, count, "message(s) tossed", &kAreaColours));
  ascii.section.put(area_line(tag, count, "message(s) tossed", nullptr));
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
  // A match cannot hold an LF, so it lies within one line, and all that has
  // to cross a block boundary is the last tag-length-minus-one bytes.
  int64_t count = 0;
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
  begin_run();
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

  tally();
  // The console has seen every line before the sections are committed, so
  // a console that fails leaves the bulletins untouched.
  flush_console();
  on_early_end(restore_bulletins);
  prepare_section(ansi);
  prepare_section(ascii);
  // Both are ready; one byte each makes them whole, with no stop between.
  make_whole(ansi);
  make_whole(ascii);
  on_early_end(nullptr);
  for (Bulletin* b : {&ansi, &ascii})
    if (b->info.regular && b->section.size() > 0 && !sync_file(b->fd))
      fail(b->write_failure, b->name);
  return 0;
}

}  // namespace kel
