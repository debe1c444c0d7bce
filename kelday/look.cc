// status and check: they read the routine's files and change, create,
// remove and lock none of them, so that anyone who may read a board, root
// looking at a sysop's among them, can run them.
#include <algorithm>
#include <optional>

#include <ctime>

#include "base_count.h"
#include "commands.h"
#include "kelday.h"
#include "console.h"
#include "fd.h"
#include "platform.h"
#include "process.h"
#include "run.h"
#include "spool.h"
#include "toss.h"

namespace kel::day {

namespace {

// A name as a terminal can show it: a control byte as \xNN.
std::string shown(const std::string& name) {
  std::string s;
  // The loop takes bytes as unsigned, so letters above 0x7F pass unchanged instead of comparing as
  // negative. ESC, 0x1B, comes out as the four characters \x1B.
  for (unsigned char c : name) {
    if (c >= 0x20 && c != 0x7F) {
      s += static_cast<char>(c);
      continue;
    }
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02X", c);
    s += hex;
  }
  return s;
}

// Flushes after each line, so that what a program started later prints cannot come out ahead of
// it, and a console that fails is noticed at once.
void line(const std::string& text) {
  print_message(stdout, "%s\n", text.c_str());
  if (!flush_console()) fail_console();
}

// The tosses that wait in the log's spool, and the log itself.
std::vector<std::string> waiting_tosses(const Board& b, const std::string& log, bool& clean) {
  std::vector<std::string> tosses;
  Spool spool(log, b.owner);
  // A spool that does not exist yet is no error here: ready(false) accepts it and waiting() then
  // gives nothing. `clean` is only ever lowered, so the caller must set it to true first.
  if (!spool.ready(false)) {
    clean = false;
    return tosses;
  }
  for (const auto& entry : spool.waiting(clean)) tosses.push_back(spool.path(entry));
  PathInfo info;
  // The log goes in last because it is newer than what was spooled from it; the order is the one
  // in which the tosses would be reported.
  if (path_info(log.c_str(), info) && info.kind != PathInfo::kMissing) {
    if (is_own_file(log, b.owner, "the log"))
      tosses.push_back(log);
    else
      clean = false;
  }
  return tosses;
}

// A folder of this run's own in the system's temporary folder, removed with
// all in it when the run ends, also early.
class TempFolder {
 public:
  // The cleanup holds this object's address, so the object must stay where it was made. It is
  // registered before the folder exists; remove() does nothing while the path is empty.
  explicit TempFolder(Cleanups& cleanups) : cleanup_(cleanups, &TempFolder::remove, this) {
    if (!make_temp_folder(path_)) stop("cannot make a folder in the system's temporary folder");
  }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  static void remove(void* self) {
    TempFolder& t = *static_cast<TempFolder*>(self);
    if (t.path_.empty()) return;
    std::vector<std::string> names;
    folder_entries(t.path_.c_str(), names);
    for (const auto& n : names) remove_file((t.path_ + "/" + n).c_str());
    remove_folder(t.path_.c_str());
    t.path_.clear();
  }
  // Declared before cleanup_, so that the path is built before the cleanup can use it and is
  // destroyed after it.
  std::string path_;
  Cleanup cleanup_;
};

}  // namespace

// Returns false only when there is no tosser.pat. One that cannot be read or parsed ends the run,
// so a broken pattern is not taken for a missing one.
bool reads_tosser_pattern(const Board& b, TosserPattern& pattern) {
  const std::string path = b.config + "/tosser.pat";
  if (!name_taken(path)) return false;
  DosInput in;
  open_config(in, path, "the tosser's pattern");
  const std::string wrong = parse_tosser_pattern(in, pattern);
  // Asked before `wrong`, since a read that broke off could also look like a mistake in the
  // pattern.
  if (in.error) stop("cannot read the tosser's pattern " + quoted(path));
  if (!wrong.empty()) stop(quoted(path) + ": " + wrong);
  return true;
}

// Like the pattern: false means no bases.cfg and leaves `bases` as it was, while a faulty file
// ends the run.
bool reads_bases_config(const Board& b, BasesConfig& bases) {
  const std::string path = b.config + "/bases.cfg";
  if (!name_taken(path)) return false;
  bases = BasesConfig();
  const std::string wrong = read_bases_config(path, bases);
  if (!wrong.empty()) stop(wrong);
  return true;
}

// Returns 0, 1 when the state cannot be read, kWaiting or kLate. An empty `given` leaves out the
// look at the log and its spool.
int status(const std::string& bulletins, const std::string& config, const std::string& given) {
  const Board b = open_board(bulletins, config, false, "status");
  int result = 0;
  if (!name_taken(b.state_file()) && (name_taken(b.in("kelday.days")) || name_taken(b.in("kelday.event")) ||
                                  name_taken(b.in("kelday.toss")))) {
    line("the routine's files are those of an earlier kelday; the next after-toss or daily "
         "event takes them over");
    return kWaiting;
  }
  std::vector<std::string> lines;
  State s;
  // A missing state file gives 0 and leaves `s` empty, which reads as a routine that has not run
  // yet; a file of another owner counts as unreadable.
  const int read = own_or_missing(b, b.state_file()) ? read_lines(b.state_file(), lines) : -1;
  if (read < 0 || (read > 0 && !parse(lines, s))) {
    line("cannot read the routine's state " + quoted(b.state_file()));
    return 1;
  }
  // The toss record is still in the state only when a run ended between writing it and settling
  // it.
  if (s.toss) {
    line("a run stopped while it reported " + quoted(s.toss->source) + "; the next run settles it");
    result = kWaiting;
  }
  const LocalNow now = local_now();
  std::optional<Date> oldest;  // the oldest report that no event showed
  // A day still open from before today is closed in this copy of the state only, so that the loop
  // below lists it with the others; nothing is written back.
  if (s.day && before(*s.day, now.date)) s.aside.push_back({*s.day, ""});
  for (const Report& r : s.aside) {
    if (!before(r.date, now.date)) continue;
    line("the report of " + text_of(r.date) + " waits for the daily event");
    if (!oldest || before(r.date, *oldest)) oldest = r.date;
  }
  if (!given.empty()) {
    bool clean = true;
    const std::string log = absolute_path(given);
    std::vector<std::string> ignored;
    // waiting() gives an empty list for a folder it cannot read as well as for an empty one. This
    // separate try tells the two apart, so that an unreadable spool is not shown as one where
    // nothing waits.
    if (name_taken(log + ".kelday") && !folder_entries((log + ".kelday").c_str(), ignored)) {
      line("cannot read the spool " + quoted(log + ".kelday") + "; run status as " +
           user_name(b.owner) + " to see what waits there");
      clean = false;
    }
    const size_t n = waiting_tosses(b, log, clean).size();
    if (n > 0) line(std::to_string(n) + (n == 1 ? " toss waits" : " tosses wait") + " to be reported");
    if (!clean) line("the spool or the log holds what kelday leaves alone; see its messages");
    if (n > 0 || !clean) result = kWaiting;
  }
  if (!s.done) {
    line("no daily event has run yet");
  } else {
    line("the last daily event ran on " + text_of(s.event_ran) + " and showed " +
         text_of(s.done->date));
    std::string kept;
    std::vector<std::string> names;
    folder_entries(b.days().c_str(), names);
    std::sort(names.begin(), names.end());
    for (const auto& n : names)
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".ASC") == 0) kept += " " + n.substr(0, n.size() - 4);
    line("kept reports:" + kept);
  }
  // The event runs after midnight; from 06:00 on, the day before must be
  // shown, and before then the day before that.
  const Date due = date_of(days_of(now.date) - (now.hour >= 6 ? 1 : 2));
  // On 10 March at 05:00 the day due is the 8th, and from 06:00 the 9th, so an event that last
  // showed the 8th is late only from 06:00. Where no event has run, it is late only if a report as
  // old as the due day waits; a board on its first day is not.
  if ((s.done && before(s.done->date, due)) || (!s.done && oldest && !before(due, *oldest))) {
    line("the daily event of " + text_of(due) + " has not run");
    // Waiting tosses outrank lateness: the line above is printed either way, but the status stays
    // kWaiting.
    if (result == 0) result = kLate;
  }
  if (result == 0) line("nothing waits");
  return result;
}

// Plays through the next after-toss without touching the board's files: the counts of the bases
// first, if bases.cfg is there, then each waiting toss through keltos into a temporary folder.
// Returns 1 when a tool fails or something in the spool had to be left alone.
int check(const std::string& bulletins, const std::string& config, const std::string& given,
          Cleanups& cleanups) {
  const Board b = open_board(bulletins, config, false, "check");
  DosInput list;
  const std::string areas_cfg = config + "/areas.cfg";
  open_config(list, areas_cfg, "the area list");
  TosserPattern pattern;
  const bool fed = reads_tosser_pattern(b, pattern);
  // The tools are looked up before anything is counted or printed; kelfeed is needed only where a
  // pattern says how to read the tosser's log.
  const std::string keltos = need_tool("keltos"), kelfeed = fed ? need_tool("kelfeed") : "";
  BasesConfig bases;
  if (reads_bases_config(b, bases)) {
    // What each base gained since the last report, as the next after-toss
    // run as a hook would count it.
    std::vector<std::string> lines;
    State s;
    // A state that is missing or cannot be read does not end the check: without marks, the bases
    // show as not marked yet.
    if (own_or_missing(b, b.state_file()) && read_lines(b.state_file(), lines) > 0) parse(lines, s);
    std::string akas;
    for (const FidoAddress& a : bases.akas) akas += " " + to_string(a);
    line("the counts come from the message bases that " + quoted(b.config + "/bases.cfg") +
         " names (" + bases.source + "), the board's own addresses" + akas + ":");
    // Taken once, so that all bases are counted against the same moment.
    const int64_t now = static_cast<int64_t>(time(nullptr));
    for (const AreaBase& a : bases.areas) {
      const BaseMark* mark = mark_of(s.bases, a.path);
      const BaseGain g = count_gain(a, mark, bases.akas, true, now);
      // The order of the cases matters: `reached` is looked at only once the base could be read,
      // and the count is shown only when there is a mark to count from.
      std::string said;
      if (g.kind == BaseGain::kUnread)
        said = "cannot be read: " + g.why;
      else if (g.kind == BaseGain::kCannotTell)
        said = "cannot tell what it gained: " + g.why;
      else if (!g.reached.present)
        said = "not there";
      else if (!mark)
        said = "not marked yet: the next after-toss marks it";
      else
        said = std::to_string(g.count) + " new from outside";
      line("  " + shown(a.tag) + " " + format_name(a.format) + " " + quoted(shown(a.path)) + ": " +
           said);
    }
    // With bases.cfg and no tosser's pattern the logs are not counted at all, only archived, so
    // the check ends here without running keltos.
    if (!fed) {
      bool clean = true;
      for (const auto& toss : waiting_tosses(b, absolute_path(given), clean))
        line("the next after-toss archives " + quoted(toss));
      return clean ? 0 : 1;
    }
    line("the logs, which only the comparison reads:");
  }
  bool clean = true;
  const std::vector<std::string> tosses = waiting_tosses(b, absolute_path(given), clean);
  if (tosses.empty()) line("nothing waits to be reported");
  // Each toss is counted into bulletins of its own in a folder of this
  // run's, as the next after-toss would count it.
  TempFolder work(cleanups);
  std::string areas = areas_cfg;
  // The area list is the same for all tosses, so kelfeed converts it once, before the loop, and
  // not at all when no toss waits.
  if (fed && !tosses.empty()) {
    areas = work.file("areas");
    if (run_tool(kelfeed, {"-a"}, nullptr, areas_cfg, areas, "") != 0) return 1;
  }
  // `verbose` is shared by the whole program, so its old value is kept and put back after the
  // loop.
  const bool was_verbose = verbose;
  verbose = true;
  for (const auto& toss : tosses) {
    line("the next after-toss reports " + quoted(toss) + ":");
    std::string lines = toss;
    if (fed) {
      lines = work.file("lines");
      if (!feed_log(kelfeed, pattern, nullptr, toss, work.file("counted"), lines, quoted(toss),
                    [&](const std::string& w) { line("warning: " + w); }))
        return 1;
    }
    const std::string ans = work.file("TOSS.ANS"), asc = work.file("TOSS.ASC");
    // Every toss uses the same two names, so the bulletins of the one before must go first, or
    // keltos would find them at its output paths.
    remove_file(ans.c_str());
    remove_file(asc.c_str());
    if (run_tool(keltos, {lines, ans, asc, areas}, nullptr, "", "", "") != 0) return 1;
  }
  verbose = was_verbose;
  return clean ? 0 : 1;
}

}  // namespace kel::day
