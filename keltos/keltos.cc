#include "keltos.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "append_commit.h"
#include "console.h"
#include "find.h"
#include "layout.h"
#include "messages.h"
#include "run.h"
#include "tag_batch.h"

namespace kel {

namespace {

constexpr char kBanner[] =
    "\nKELTOS v1.02 - echo mail toss report bulletins, keltos " KEL_VERSION "\n"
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

DosInput area_list;
DosInput toss_log;

// Adds text to a buffered section; a section that cannot be buffered ends
// the run.
void put_section(AppendCommit& bulletin, std::string_view text) {
  if (!bulletin.section().put(text)) fail(bulletin.section().error());
}

// Writes one area line to the buffered sections and the console, with the
// report header in front of the run's first one.
void report_area(AppendCommit& ansi, AppendCommit& ascii, std::string_view tag,
                 int64_t count, time_t run_time) {
  if (ansi.section().size() == 0) {
    std::string stamp = format_stamp(run_time);
    put_section(ansi, std::string("\n") + sgr::kReset + "------------- " +
                          sgr::kBrightYellowOnBlue + "[KEL-TOS]" + sgr::kCyan + " " + stamp +
                          " " + sgr::kReset + "\n");
    put_section(ascii, "\n------------- [KEL-TOS] " + stamp + "\n");
  }
  put_section(ansi, area_line(tag, count, "message(s) tossed", &kAreaColours));
  put_section(ascii, area_line(tag, count, "message(s) tossed", nullptr));
  if (!put_console(area_line(tag, count, "messages tossed", nullptr))) fail_console();
}

void tally(AppendCommit& ansi, AppendCommit& ascii) {
  const time_t run_time = time(nullptr);
  tally_tags(area_list, toss_log, kTagBatchBudget,
             [&, run_time](std::string_view tag, int64_t count) {
               report_area(ansi, ascii, tag, count, run_time);
             });
  // A read that failed ended the tally.
  for (const DosInput* in : {&area_list, &toss_log})
    if (in->error) fail(in->error);
}

// A run that ends early leaves both bulletins as a reader saw them before.
// Should even that fail, the sysop has to know.
void roll_back(void* bulletins) {
  for (AppendCommit* b : *static_cast<AppendCommit* (*)[2]>(bulletins)) {
    switch (b->roll_back()) {
      case AppendCommit::RollBack::kNotRestored:
        print_message(stdout, kNotRestored, b->name());
        break;
      case AppendCommit::RollBack::kStillShown:
        print_message(stdout, kNotRolledBack, b->name());
        break;
      case AppendCommit::RollBack::kSent:
        print_message(stdout, kSent, b->name());
        break;
      case AppendCommit::RollBack::kDone:
        break;
    }
  }
}

}  // namespace

std::string title_block(bool ansi) {
  // The bars are 79 and 81 characters. On the ANSI screen bar 1 runs on into
  // bar 2, so bar 2 shows one column left of its own columns, and bar 1's
  // divider stands one column further left there to stay above bar 2's.
  if (ansi)
    return ansi_title(title_bar1(kTitle, 79, 34, kDivider), title_bar2(kTitle, 81, kDivider));
  return title_bar1(kTitle, 79, 35, kDivider) + "\n" + title_bar2(kTitle, 81, kDivider) + "\n";
}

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
  return count;
}

void tally_tags(DosInput& area_list, DosInput& log, size_t budget,
                const std::function<void(std::string_view, int64_t)>& report) {
  TagBatch batch(budget);
  std::vector<int64_t> counts;
  // Each batch takes a pass over the log; the last one is known only once
  // the area list has ended. A batch whose pass failed reports nothing.
  auto count_batch = [&](bool again) {
    if (batch.size() == 0) return true;
    begin_pass(log, again);
    batch.count(log, counts);
    if (log.error) return false;
    for (size_t i = 0; i < batch.size(); ++i)
      if (counts[i] != 0) report(batch.tag(i), counts[i]);
    batch.clear();
    return true;
  };
  std::string tag;
  while (read_line(area_list, tag)) {
    if (tag.empty()) continue;  // an empty line names no area
    if (batch.add(tag)) continue;
    if (!count_batch(true)) return;
    if (batch.add(tag)) continue;
    // A tag that no batch can take is kept whole and searched alone.
    begin_pass(log, true);
    int64_t count = count_tag_lines(log, tag);
    if (log.error) return;
    if (count != 0) report(tag, count);
  }
  if (!area_list.error) count_batch(false);
}

int keltos_main(int argc, char** argv) {
  Cleanups cleanups;
  begin_run(cleanups);
  if (!put_console(kBanner)) fail_console();
  if (argc != 5) {
    if (!put_console(kUsage) || !flush_console()) fail_console();
    return 1;
  }
  if (!open_input(area_list, argv[4], kReadConfig)) fail(kOpenConfig, argv[4]);
  if (!open_input(toss_log, argv[1], kReadLog)) fail(kOpenLog, argv[1]);

  AppendCommit ansi(argv[2], kOpenAnsi, kWriteAnsi);
  if (Error e = ansi.open(title_block(true), {&area_list.info, &toss_log.info}, cleanups)) fail(e);
  AppendCommit ascii(argv[3], kOpenAscii, kWriteAscii);
  if (Error e = ascii.open(title_block(false), {&area_list.info, &toss_log.info, &ansi.info()},
                           cleanups))
    fail(e);

  // A log that comes from a pipe and takes several passes is copied beside
  // the bulletins, which the run may write.
  toss_log.copy_beside = argv[3];
  tally(ansi, ascii);
  // The console has seen every line before the sections are committed, so
  // a console that fails leaves the bulletins untouched.
  if (!flush_console()) fail_console();
  AppendCommit* bulletins[2] = {&ansi, &ascii};
  Cleanup undo(cleanups, &roll_back, &bulletins);
  if (Error e = commit_sections(ansi, ascii)) fail(e);
  undo.dismiss();
  return 0;
}

}  // namespace kel
