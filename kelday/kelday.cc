#include "kelday.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "append_commit.h"
#include "console.h"
#include "dos_text.h"
#include "fd.h"
#include "keltos.h"
#include "names.h"
#include "platform.h"
#include "process.h"
#include "run.h"
#include "spool.h"
#include "state.h"
#include "toss_log.h"

namespace kel::day {

namespace {

constexpr char kUsage[] =
    "usage: kelday after-toss BULLETINS CONFIG LOG     after every toss\n"
    "       kelday daily-event [--again] [--keep DAYS] BULLETINS CONFIG\n"
    "                                                  once a day, after midnight\n"
    "       kelday status BULLETINS CONFIG [LOG]       what waits, and the days kept\n"
    "       kelday check BULLETINS CONFIG LOG          what the next after-toss counts\n";
constexpr int kUsageStatus = 2;

// A stopped tool that a killed run left may still hold the bulletins; the
// routine waits for it this long.
constexpr int kRoutineWait = 15 * 60;
constexpr size_t kKeepDays = 7;

void say(const std::string& text) { print_message(stderr, "kelday: %s\n", text.c_str()); }

[[noreturn]] void stop(const std::string& text) { fail("kelday: %s\n", text.c_str()); }

std::string quoted(const std::string& path) { return "'" + path + "'"; }

bool is_folder(const std::string& path) {
  std::vector<std::string> ignored;
  return folder_entries(path.c_str(), ignored);
}

bool exists(const std::string& path) {
  PathInfo info;
  return !path_info(path.c_str(), info) || info.kind != PathInfo::kMissing;
}

// What a run is given, checked before anything is touched.
struct Setup {
  std::string bulletins, config;
  std::string keltos, kelfeed, kelsum;
  bool fed = false;  // the log goes through kelfeed with tosser.pat's pattern
  TosserPattern pattern;

  std::string in(const char* name) const { return bulletins + "/" + name; }
  std::string ans() const { return in("TOSS.ANS"); }
  std::string asc() const { return in("TOSS.ASC"); }
};

std::string need_tool(const char* name) {
  const std::string tool = find_program(name, own_executable());
  if (tool.empty())
    stop("cannot find the tool " + quoted(name) + " beside kelday or on PATH");
  return tool;
}

void need_file(const std::string& path, const char* what) {
  DosInput in;
  if (!open_input(in, path.c_str(), "")) stop("cannot find " + std::string(what) + " " + quoted(path));
}

Setup set_up(const std::string& bulletins, const std::string& config) {
  Setup s;
  s.bulletins = bulletins;
  s.config = config;
  if (!is_folder(bulletins)) stop("cannot find the bulletin folder " + quoted(bulletins));
  if (!is_folder(config)) stop("cannot find the config folder " + quoted(config));
  // The routine reads and takes back its bulletins: they are plain files.
  for (const char* name : {"TOSS.ANS", "TOSS.ASC", "DAILY.ANS", "DAILY.ASC"}) {
    PathInfo info;
    if (path_info(s.in(name).c_str(), info) && info.kind != PathInfo::kMissing &&
        info.kind != PathInfo::kFile)
      stop("the bulletin " + quoted(s.in(name)) + " is no plain file");
  }
  return s;
}

void read_pattern(Setup& s) {
  const std::string path = s.config + "/tosser.pat";
  if (!exists(path)) return;
  DosInput in;
  if (!open_input(in, path.c_str(), "")) stop("cannot read " + quoted(path));
  const std::string wrong = parse_tosser_pattern(in, s.pattern);
  if (!wrong.empty()) stop(quoted(path) + ": " + wrong);
  s.fed = true;
}

// Removes the new files that a tool or the routine left beside the
// bulletins when it was killed while it wrote one. Under the routine's lock
// no tool of the routine runs, so each is left over.
void remove_stale_files(const Setup& s) {
  std::vector<std::string> names;
  if (!folder_entries(s.bulletins.c_str(), names)) return;
  for (const auto& name : names) {
    const bool posix = name.size() == 11 && name.compare(0, 5, ".kel-") == 0;
    const bool windows = name.size() == 16 && name.compare(0, 4, ".kel") == 0 &&
                         name.compare(12, 4, ".tmp") == 0;
    PathInfo info;
    const std::string path = s.in(name.c_str());
    if ((posix || windows) && path_info(path.c_str(), info) && info.kind == PathInfo::kFile &&
        info.owner == own_user())
      remove_file(path.c_str());
  }
}

// The lock that lets one step of the routine run at a time. Its tools get
// it too: a tool that a killed run left keeps the next run waiting until it
// ends.
class RoutineLock {
 public:
  explicit RoutineLock(const Setup& s) {
    const std::string path = s.in("kelday.lock");
    fd_.reset(open_or_create(path.c_str()));
    if (!fd_.valid()) stop("cannot open the lock " + quoted(path));
    lock_wait_seconds = kRoutineWait;
    if (!lock_file(fd_.get(), true, true))
      stop("another run still holds " + quoted(path) + " after 15 minutes");
    remove_stale_files(s);
  }
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
};

// Where the next section of a bulletin begins, as a reader sees it: at its
// first Ctrl-Z or its end; for a missing one, behind the title block that
// keltos gives it.
int64_t section_start(const std::string& path, bool ansi) {
  if (!exists(path)) {
    int64_t n = 0;
    for (char c : title_block(ansi)) n += c == '\n' ? 2 : 1;
    return n;
  }
  Fd fd(open_read(path.c_str()));
  if (!fd.valid()) stop("cannot read the bulletin " + quoted(path));
  char block[kBlockSize];
  for (int64_t at = 0;;) {
    const int64_t got = read_at(fd.get(), block, sizeof block, at);
    if (got < 0) stop("cannot read the bulletin " + quoted(path));
    if (got == 0) return at;
    if (const void* z = memchr(block, kCtrlZ, static_cast<size_t>(got)))
      return at + (static_cast<const char*>(z) - block);
    at += got;
  }
}

// The two toss bulletins, locked as keltos locks them: a keltos that a
// killed run left is waited for before they are looked at.
struct LockedBulletins {
  Fd ans, asc;
  explicit LockedBulletins(const Setup& s) {
    for (auto [fd, path] : {std::pair<Fd*, std::string>{&ans, s.ans()}, {&asc, s.asc()}}) {
      if (!exists(path)) continue;
      fd->reset(open_update(path.c_str()));
      if (!fd->valid() || !lock_file(fd->get(), true, true))
        stop("cannot lock the bulletin " + quoted(path));
    }
  }
};

enum class Outcome {
  kBoth,     // a section in both bulletins: the toss is reported
  kNeither,  // no section in either
  kOne,      // a section in one, now taken back
};

// Settles what one keltos run did to the bulletins, as the journal of its
// toss records them from before: a section in both means the toss is
// reported; a section in one, left by a kill between the two bytes that
// make them whole, is taken back, so that the toss is reported again to
// both.
Outcome settle(const Setup& s, const TossJournal& j) {
  LockedBulletins locked(s);
  const bool ans = section_start(s.ans(), true) > j.ansi_at;
  const bool asc = section_start(s.asc(), false) > j.ascii_at;
  if (ans == asc) return ans ? Outcome::kBoth : Outcome::kNeither;
  const std::string grown = ans ? s.ans() : s.asc();
  Fd& fd = ans ? locked.ans : locked.asc;
  if (!take_back_section(fd.get(), ans ? j.ansi_at : j.ascii_at))
    stop("cannot take the section of a stopped run back out of " + quoted(grown) + "; check it");
  say("a run stopped with the section of " + quoted(j.log) + " in " + quoted(grown) +
      " alone; it is taken back there, and the toss is reported again to both");
  return Outcome::kOne;
}

void remove_journal(const Setup& s) {
  const std::string path = s.in("kelday.toss");
  if (!remove_file(path.c_str()) && exists(path)) stop("cannot remove " + quoted(path));
  sync_folder(path.c_str());
}

// The spool that a spooled log's full name belongs to.
Spool spool_of(const std::string& spooled) {
  const std::string folder = spooled.substr(0, spooled.find_last_of("/\\"));
  return Spool(folder.substr(0, folder.size() - std::string(".kelday").size()));
}

// Settles a toss whose report a stopped run left unsettled. Returns whether
// there was one.
bool settle_stopped_toss(const Setup& s) {
  std::vector<std::string> lines;
  const int r = read_lines(s.in("kelday.toss"), lines);
  if (r == 0) return false;
  TossJournal j;
  if (r < 0 || !parse(lines, j)) stop("cannot read the toss journal " + quoted(s.in("kelday.toss")));
  if (settle(s, j) == Outcome::kBoth) {
    Spool spool = spool_of(j.log);
    const std::string entry = j.log.substr(j.log.find_last_of("/\\") + 1);
    if (exists(j.log) && (!spool.ready(false) || !spool.archive(entry)))
      stop("cannot archive the reported log " + quoted(j.log));
  }
  remove_journal(s);
  return true;
}

// The daily event sets the day's report aside in two renames; an after-toss
// that comes between them finishes that first, so that its toss goes to the
// next day in both bulletins.
void set_aside(const Setup& s) {
  for (const std::string& path : {s.ans(), s.asc()}) {
    const std::string summing = path + ".summing";
    if (exists(summing)) continue;
    if (exists(path) ? !replace_file(path.c_str(), summing.c_str())
                     : !write_whole(summing, ""))
      stop("cannot set the report " + quoted(path) + " aside");
  }
  if (!sync_folder(s.asc().c_str())) stop("cannot sync the bulletin folder " + quoted(s.bulletins));
}

bool read_event(const Setup& s, EventJournal& e) {
  std::vector<std::string> lines;
  const int r = read_lines(s.in("kelday.event"), lines);
  if (r == 0) return false;
  if (r < 0 || !parse(lines, e))
    stop("cannot read the event journal " + quoted(s.in("kelday.event")));
  return true;
}

void write_event(const Setup& s, const EventJournal& e) {
  if (!write_whole(s.in("kelday.event"), text_of(e)))
    stop("cannot write the event journal " + quoted(s.in("kelday.event")));
}

std::vector<DayDone> read_days(const Setup& s) {
  std::vector<std::string> lines;
  std::vector<DayDone> days;
  const int r = read_lines(s.in("kelday.days"), lines);
  if (r < 0 || !parse(lines, days)) stop("cannot read the days record " + quoted(s.in("kelday.days")));
  return days;
}

// Runs a tool with the routine's lock; returns its status.
int run_tool(const std::string& tool, std::vector<std::string> args, const RoutineLock& lock,
             const std::string& in = "", const std::string& out = "") {
  ProgramRun run;
  run.program = tool;
  run.args = std::move(args);
  run.stdin_path = in;
  run.stdout_path = out;
  run.inherited_fd = lock.fd();
  const int status = run_program(run);
  if (status < 0) stop("cannot run " + quoted(tool));
  return status;
}

std::string tool_name(const std::string& tool) {
  return tool.substr(tool.find_last_of("/\\") + 1);
}

// Makes the lines that keltos counts of a toss: its log itself, or what
// kelfeed makes of it in `lines`. What the log's own lines say of the toss
// comes first, each warning handed to warn. False when kelfeed could not.
bool toss_lines(const Setup& s, const std::string& log, const std::string& lines,
                const RoutineLock& lock, const std::function<void(const std::string&)>& warn) {
  if (!s.pattern.total.empty() || !s.pattern.complete.empty()) {
    DosInput in;
    if (!open_input(in, log.c_str(), "")) stop("cannot read the log " + quoted(log));
    for (const auto& warning : check_toss_log(in, s.pattern)) warn(quoted(log) + ": " + warning);
  }
  return !s.fed || run_tool(s.kelfeed, {s.pattern.count}, lock, log, lines) == 0;
}

// Reports one spooled toss with keltos; returns false when keltos found it
// could not, and leaves the toss in the spool. The journal of the toss is
// written first, so that a run that is killed leaves what the next run
// needs to tell a reported toss from one that was not.
bool report(const Setup& s, Spool& spool, const std::string& entry, const std::string& areas,
            const RoutineLock& lock, bool& trouble) {
  const std::string log = spool.path(entry);
  const std::string lines = s.fed ? spool.scratch("lines") : log;
  if (!toss_lines(s, log, lines, lock, [](const std::string& w) { say("warning: " + w); }))
    stop(tool_name(s.kelfeed) + " could not read " + quoted(log) +
         "; it stays in the spool for the next run");
  TossJournal j{log, section_start(s.ans(), true), section_start(s.asc(), false)};
  if (!write_whole(s.in("kelday.toss"), text_of(j)))
    stop("cannot write the toss journal " + quoted(s.in("kelday.toss")));
  const int status = run_tool(s.keltos, {lines, s.ans(), s.asc(), areas}, lock);
  // The bulletins tell what happened, whatever the status says: a keltos
  // that failed took its section back, unless a second fault kept it from
  // that, which it says, and a kill leaves no status to trust.
  const Outcome outcome = settle(s, j);
  // With no section in either, a complete run found no mail for a listed
  // area, and there is nothing to report again.
  const bool reported = outcome == Outcome::kBoth || (outcome == Outcome::kNeither && status == 0);
  if (reported) {
    if (status != 0) trouble = true;
    if (!spool.archive(entry)) stop("the reported log " + quoted(log) + " stays in the spool");
  }
  remove_journal(s);
  if (s.fed) remove_file(lines.c_str());
  return reported;
}

int after_toss(const std::string& bulletins, const std::string& config, const std::string& log) {
  Setup s = set_up(bulletins, config);
  need_file(config + "/areas.cfg", "the area list");
  read_pattern(s);
  s.keltos = need_tool("keltos");
  if (s.fed) s.kelfeed = need_tool("kelfeed");
  // Only a missing log in an existing folder means that nothing was tossed.
  const std::string log_folder = folder_of(log).empty() ? "." : folder_of(log);
  if (!is_folder(log_folder)) stop("cannot find the folder of the log " + quoted(log));

  const RoutineLock lock(s);
  EventJournal event;
  if (read_event(s, event) && event.phase == 0) set_aside(s);
  settle_stopped_toss(s);

  Spool spool(log);
  if (!spool.ready(true)) return 1;
  if (!spool.finish_moves()) return 1;
  bool clean = spool.take_leftovers();
  clean = spool.take_log() && clean;
  const std::vector<std::string> tosses = spool.waiting(clean);
  bool trouble = false;
  if (!tosses.empty()) {
    std::string areas = config + "/areas.cfg";
    if (s.fed) {
      areas = spool.scratch("areas");
      if (run_tool(s.kelfeed, {"-a"}, lock, config + "/areas.cfg", areas) != 0)
        stop(tool_name(s.kelfeed) + " could not key " + quoted(config + "/areas.cfg") +
             "; the tosses stay in the spool");
    }
    for (const auto& entry : tosses)
      if (!report(s, spool, entry, areas, lock, trouble))
        stop(tool_name(s.keltos) + " could not report " + quoted(spool.path(entry)) +
             "; it stays in the spool for the next run");
    if (s.fed) remove_file(areas.c_str());
  }
  spool.rotate(kKeepDays);
  return clean && !trouble ? 0 : 1;
}

// The names kelsum is given, written when names.cfg gives others than the
// last time; only then is the sysop told of names that became one.
void write_names(const Setup& s) {
  const std::string path = s.config + "/names.cfg", out = s.in("DAILY.names");
  DosInput in;
  if (!open_input(in, path.c_str(), "")) stop("cannot read " + quoted(path));
  const DailyNames names = daily_names(in);
  std::vector<std::string> old;
  std::string before;
  if (read_lines(out, old) > 0)
    for (const auto& line : old) before += line + "\n";
  if (before == names.text && exists(out)) return;
  for (const auto& m : names.merged)
    say("warning: names.cfg has " + m.first + " and " + m.other +
        ", which the toss report shows alike as " + m.shown + "; they are summed as one");
  if (!write_whole(out, names.text)) stop("cannot write " + quoted(out));
}

void sum(const Setup& s, const RoutineLock& lock, const std::string& report) {
  write_names(s);
  if (run_tool(s.kelsum, {report, s.in("DAILY.ANS"), s.in("DAILY.ASC"), s.in("DAILY.names")},
               lock) != 0)
    stop(tool_name(s.kelsum) + " could not sum " + quoted(report) +
         "; run the daily event again");
}

// Copies a report to where it is kept, whole or not at all.
void keep(const std::string& from, const std::string& to) {
  DosInput in;
  std::string bytes;
  Fd fd(open_read(from.c_str()));
  if (!fd.valid()) stop("cannot read " + quoted(from));
  char block[kBlockSize];
  std::string temp;
  Fd out(create_temp_beside(to.c_str(), temp));
  if (!out.valid()) stop("cannot keep " + quoted(from) + " as " + quoted(to));
  int64_t at = 0;
  for (;;) {
    const int64_t got = read_at(fd.get(), block, sizeof block, at);
    if (got == 0) break;
    if (got < 0 || !write_at(out.get(), block, static_cast<size_t>(got), at)) {
      remove_file(temp.c_str());
      stop("cannot keep " + quoted(from) + " as " + quoted(to));
    }
    at += got;
  }
  if (!sync_file(out.get()) || !out.close() || !replace_file(temp.c_str(), to.c_str())) {
    remove_file(temp.c_str());
    stop("cannot keep " + quoted(from) + " as " + quoted(to));
  }
}

std::string kept(const Setup& s, const std::string& name, const char* ext) {
  return s.in("days") + "/" + name + ext;
}

// A name to keep the report under that no kept report has: the date of
// the last day it covers, and a number after it when a clock set back
// comes to that date again.
std::string keep_name(const Setup& s, const Date& last) {
  const std::string base = name_of(last);
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    if (!exists(kept(s, name, ".ASC")) && !exists(kept(s, name, ".ANS"))) return name;
  }
}

int sum_again(const Setup& s, const RoutineLock& lock) {
  EventJournal e;
  if (read_event(s, e)) stop("a daily event stopped part-way; run the daily event first");
  const std::vector<DayDone> days = read_days(s);
  if (days.empty()) stop("no day is kept yet to sum again");
  const DayDone& last = days.back();
  const std::string report = kept(s, last.keep, ".ASC");
  if (!exists(report)) stop("the kept report " + quoted(report) + " is gone");
  sum(s, lock, report);
  say("the daily bulletins show the report of " + text_of(last.first) +
      (last.first == last.last ? "" : " to " + text_of(last.last)) + " again");
  return 0;
}

int daily_event(const std::string& bulletins, const std::string& config, bool again,
                size_t keep_days) {
  Setup s = set_up(bulletins, config);
  need_file(config + "/names.cfg", "the name list");
  s.kelsum = need_tool("kelsum");

  const RoutineLock lock(s);
  // A toss whose report was stopped is settled first, so that no toss is
  // split across two days.
  settle_stopped_toss(s);
  if (again) return sum_again(s, lock);

  EventJournal e;
  if (!read_event(s, e)) {
    const std::vector<DayDone> days = read_days(s);
    const Date now = today();
    if (!days.empty() && days.back().run == now) {
      say("the daily event of " + text_of(now) + " is done; what was tossed since waits for the next");
      return 0;
    }
    e.run = now;
    e.last = date_of(days_of(now) - 1);
    e.first = days.empty() ? e.last : date_of(days_of(days.back().last) + 1);
    // A clock set back: the report covers the day before all the same.
    if (days_of(e.first) > days_of(e.last)) e.first = e.last;
    e.keep = keep_name(s, e.last);
    // The shell routine of earlier versions stopped after it set the report
    // aside: it is summed as it is.
    e.phase = exists(s.asc() + ".summing") ? 1 : 0;
    write_event(s, e);
    if (e.first != e.last)
      say("the daily event covers the " + std::to_string(days_of(e.last) - days_of(e.first) + 1) +
          " days from " + text_of(e.first) + " to " + text_of(e.last) +
          ", all that was tossed since the last one");
  }
  if (e.phase < 1) {
    set_aside(s);
    e.phase = 1;
    write_event(s, e);
  }
  if (e.phase < 2) {
    sum(s, lock, s.asc() + ".summing");
    e.phase = 2;
    write_event(s, e);
  }
  if (e.phase < 3) {
    if (make_folder(s.in("days").c_str()) < 0) stop("cannot make " + quoted(s.in("days")));
    keep(s.ans() + ".summing", kept(s, e.keep, ".ANS"));
    keep(s.asc() + ".summing", kept(s, e.keep, ".ASC"));
    e.phase = 3;
    write_event(s, e);
  }
  if (e.phase < 4) {
    // The ASCII report's rename is the one that shows the day done, so it
    // comes last.
    for (const std::string& path : {s.ans(), s.asc()})
      if (exists(path + ".summing") &&
          !replace_file((path + ".summing").c_str(), (path + ".old").c_str()))
        stop("cannot put the report " + quoted(path + ".summing") + " away");
    if (!sync_folder(s.asc().c_str())) stop("cannot sync the bulletin folder " + quoted(s.bulletins));
    e.phase = 4;
    write_event(s, e);
  }
  std::vector<DayDone> days = read_days(s);
  days.push_back({e.run, e.first, e.last, e.keep});
  while (days.size() > keep_days) {
    for (const char* ext : {".ANS", ".ASC"}) remove_file(kept(s, days.front().keep, ext).c_str());
    days.erase(days.begin());
  }
  if (!write_whole(s.in("kelday.days"), text_of(days)))
    stop("cannot write the days record " + quoted(s.in("kelday.days")));
  const std::string journal = s.in("kelday.event");
  if (!remove_file(journal.c_str())) stop("cannot remove " + quoted(journal));
  sync_folder(journal.c_str());
  return 0;
}

int status(const std::string& bulletins, const std::string& config, const std::string& log) {
  Setup s = set_up(bulletins, config);
  int result = 0;
  auto line = [](const std::string& text) { print_message(stdout, "%s\n", text.c_str()); };
  std::vector<std::string> lines;
  TossJournal j;
  if (read_lines(s.in("kelday.toss"), lines) > 0) {
    line(parse(lines, j) ? "a run stopped while it reported " + quoted(j.log) +
                               "; the next run settles it"
                         : "the toss journal " + quoted(s.in("kelday.toss")) + " cannot be read");
    result = kWaiting;
  }
  EventJournal e;
  if (read_event(s, e)) {
    line("the daily event of " + text_of(e.run) + " stopped part-way; run it again");
    result = kWaiting;
  }
  if (!log.empty()) {
    Spool spool(log);
    if (!spool.ready(false)) return 1;
    bool clean = true;
    const auto tosses = spool.waiting(clean, true);
    const bool fresh = exists(log) && !spool.log_is_spooled();
    if (!tosses.empty() || fresh) {
      const size_t n = tosses.size() + fresh;
      line(std::to_string(n) + (n == 1 ? " toss waits" : " tosses wait") + " to be reported" +
           (fresh ? ", the log " + quoted(log) + " among them" : ""));
      result = kWaiting;
    }
    if (!clean) result = kWaiting;
  }
  const std::vector<DayDone> days = read_days(s);
  if (days.empty()) {
    line("no daily event has run yet");
  } else {
    const DayDone& last = days.back();
    line("the last daily event ran on " + text_of(last.run) + " and covered " +
         text_of(last.first) + (last.first == last.last ? "" : " to " + text_of(last.last)));
    std::string kept_days;
    for (const auto& d : days) kept_days += " " + d.keep;
    line("kept reports:" + kept_days);
    if (days_of(today()) - days_of(last.run) > 1) {
      line("the last daily event is more than a day old");
      if (result == 0) result = kLate;
    }
  }
  if (result == 0) line("nothing waits");
  flush_console();
  return result;
}

// A folder of this run's own, removed with all in it when the run ends,
// also early.
struct WorkFolder {
  std::string path;
  std::vector<std::string> files;
  explicit WorkFolder(Cleanups& cleanups) : cleanups_(cleanups) {
    if (!make_temp_folder(path)) stop("cannot make a folder in the system's temporary folder");
    cleanups_.push(&WorkFolder::remove, this);
  }
  ~WorkFolder() {
    cleanups_.pop(this);
    remove(this);
  }
  std::string file(const std::string& name) {
    files.push_back(path + "/" + name);
    remove_file(files.back().c_str());
    return files.back();
  }
  static void remove(void* self) {
    WorkFolder& w = *static_cast<WorkFolder*>(self);
    for (const auto& f : w.files) remove_file(f.c_str());
    remove_folder(w.path.c_str());
  }

 private:
  Cleanups& cleanups_;
};

int check(const std::string& bulletins, const std::string& config, const std::string& log,
          Cleanups& cleanups) {
  Setup s = set_up(bulletins, config);
  need_file(config + "/areas.cfg", "the area list");
  read_pattern(s);
  s.keltos = need_tool("keltos");
  if (s.fed) s.kelfeed = need_tool("kelfeed");
  const RoutineLock lock(s);
  Spool spool(log);
  if (!spool.ready(false)) return 1;
  bool clean = true;
  std::vector<std::string> tosses;
  for (const auto& entry : spool.waiting(clean, true)) tosses.push_back(spool.path(entry));
  if (exists(log) && !spool.log_is_spooled()) {
    if (is_own_file(log, "the log"))
      tosses.push_back(log);
    else
      clean = false;
  }
  auto line = [](const std::string& text) {
    print_message(stdout, "%s\n", text.c_str());
    flush_console();
  };
  if (tosses.empty()) line("nothing waits to be reported");
  // Each toss is counted into bulletins of its own in a folder of this
  // run's, as the next after-toss would count it.
  WorkFolder work(cleanups);
  std::string areas = config + "/areas.cfg";
  if (s.fed && !tosses.empty()) {
    areas = work.file("areas");
    if (run_tool(s.kelfeed, {"-a"}, lock, config + "/areas.cfg", areas) != 0) return 1;
  }
  for (const auto& toss : tosses) {
    line("the next after-toss reports " + quoted(toss) + ":");
    const std::string lines = s.fed ? work.file("lines") : toss;
    if (!toss_lines(s, toss, lines, lock, [&](const std::string& w) { line("warning: " + w); }))
      return 1;
    const std::string ans = work.file("TOSS.ANS"), asc = work.file("TOSS.ASC");
    if (run_tool(s.keltos, {lines, ans, asc, areas}, lock) != 0) return 1;
  }
  return clean ? 0 : 1;
}

}  // namespace

int kelday_main(int argc, char** argv) {
  Cleanups cleanups;
  begin_run(cleanups);
  messages_to(stderr);
  std::vector<std::string> args(argv + 1, argv + argc);
  auto usage = [] {
    print_message(stderr, kUsage, "");
    return kUsageStatus;
  };
  if (args.empty()) return usage();
  const std::string command = args[0];
  args.erase(args.begin());
  bool again = false;
  size_t keep_days = kKeepDays;
  if (command == "daily-event") {
    while (!args.empty() && args[0].compare(0, 2, "--") == 0) {
      if (args[0] == "--again") {
        again = true;
        args.erase(args.begin());
      } else if (args[0] == "--keep" && args.size() > 1 &&
                 args[1].find_first_not_of("0123456789") == std::string::npos &&
                 !args[1].empty() && args[1].size() < 6 && atoi(args[1].c_str()) > 0) {
        keep_days = static_cast<size_t>(atoi(args[1].c_str()));
        args.erase(args.begin(), args.begin() + 2);
      } else {
        return usage();
      }
    }
    if (args.size() != 2) return usage();
    return daily_event(args[0], args[1], again, keep_days);
  }
  if (command == "after-toss" && args.size() == 3) return after_toss(args[0], args[1], args[2]);
  if (command == "status" && (args.size() == 2 || args.size() == 3))
    return status(args[0], args[1], args.size() == 3 ? args[2] : "");
  if (command == "check" && args.size() == 3) return check(args[0], args[1], args[2], cleanups);
  return usage();
}

}  // namespace kel::day
