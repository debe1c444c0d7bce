/*
 * Sums the newest report of a day that has ended into the daily bulletins, and keeps the reports
 * by day in days/. Under the lock the event first recovers a stopped toss, then sets the finished
 * day's report aside, fills days without a toss with empty reports and gives the newest to kelsum.
 * The state changes in memory on the way and is saved once the files it speaks of are in place, so
 * an event that stops early can be run again.
 */
#include <algorithm>

#include "commands.h"
#include "fd.h"
#include "names.h"
#include "platform.h"
#include "toss.h"

namespace kel::day {

namespace {

// Copies a kept report to the name a BBS menu shows yesterday's under,
// whole or not at all.
void show_as_old(const Board& b, const std::string& from, const std::string& to) {
  need_own_or_missing(b, to);
  std::string temp;
  Fd fd(create_temp_beside(to.c_str(), temp));
  if (!fd.valid()) stop("cannot write " + quoted(to));
  // copy_into has synced and closed the new file before the rename, so the shown name does not
  // come to stand for bytes that are not yet written out.
  if (copy_into(from, 0, fd) < 0 || !replace_file(temp.c_str(), to.c_str()) ||
      !sync_folder(to.c_str())) {
    remove_file(temp.c_str());
    stop("cannot write " + quoted(to));
  }
}

// The stems of the reports kept in days/: YYYYMMDD, and YYYYMMDD-N as an
// earlier version named a second one.
std::vector<std::string> kept_stems(const Board& b) {
  std::vector<std::string> names, stems;
  folder_entries(b.days().c_str(), names);
  for (const auto& n : names) {
    // The shortest name that fits is YYYYMMDD with a four-character extension: 8 + 4 = 12.
    if (n.size() < 12 || n[0] == '.') continue;
    const std::string stem = n.substr(0, n.size() - 4), ext = n.substr(n.size() - 4);
    if ((ext == ".ASC" || ext == ".ANS") && stem.find_first_not_of("0123456789-") == std::string::npos &&
        std::find(stems.begin(), stems.end(), stem) == stems.end())
      stems.push_back(stem);
  }
  // With the year first, the order of the text is the order of the dates, so prune meets the
  // oldest report first.
  std::sort(stems.begin(), stems.end());
  return stems;
}

// Keeps `keep` reports on disk, the newest, and every one the state still
// needs; removes what a killed run left in days/.
void prune(const Board& b, const State& s, size_t keep) {
  std::vector<std::string> stems = kept_stems(b), names;
  size_t left = stems.size();
  bool changed = false;
  for (const auto& stem : stems) {
    if (left <= keep) break;
    // A needed report is passed over without lowering `left`, so newer ones go in its place. With
    // keep 2 and four reports of which the oldest is needed, the second and third go, and the
    // first and fourth stay.
    const bool needed = (s.done && s.done->stem == stem) ||
                        std::any_of(s.aside.begin(), s.aside.end(),
                                    [&](const Report& r) { return r.stem == stem; });
    if (needed) continue;
    for (const char* ext : {".ANS", ".ASC"}) remove_file(b.kept(stem, ext).c_str());
    --left;
    changed = true;
  }
  folder_entries(b.days().c_str(), names);
  for (const auto& n : names)
    if (n.compare(0, 4, ".kel") == 0 && own_or_missing(b, b.days() + "/" + n)) {
      remove_file((b.days() + "/" + n).c_str());
      changed = true;
    }
  if (changed && !sync_folder(b.kept("x", "").c_str())) stop("cannot sync " + quoted(b.days()));
}

// Warns of a log that after-toss was run with but never found.
void warn_of_missing_logs(const State& s, const Date& first, Warnings& warn) {
  // Counts a log that after-toss ran with on or after `first` but last found before that day, or
  // has not found at all.
  for (const LogSeen& l : s.logs)
    if (!before(l.ran, first) && (!l.found || before(*l.found, first)))
      warn("after-toss ran since " + text_of(first) + " but never found its log " + quoted(l.path) +
           (l.found ? "; the last one came on " + text_of(*l.found) : "") +
           ": check the log name in the tosser's hook or the crontab");
}

int sum(const Board& b, const std::string& kelsum, const RoutineLock& lock, State& s,
        const std::string& report, Warnings& warn) {
  const std::string list = b.config + "/names.cfg", names = b.work() + "/names";
  DosInput in;
  open_config(in, list, "the name list");
  const DailyNames daily = daily_names(in);
  if (in.error) stop("cannot read the name list " + quoted(list));
  // Warns of merged names only when the list differs from the one whose hash the state holds, so
  // that the same warning does not come every day. This relies on the caller saving the state
  // afterwards.
  if (hash_of(daily.text) != s.names)
    for (const auto& m : daily.merged)
      warn("names.cfg has " + m.first + " and " + m.other +
           ", which the toss report shows alike as " + m.shown + "; they are summed as one");
  s.names = hash_of(daily.text);
  if (!write_whole(names, daily.text)) stop("cannot write " + quoted(names));
  // A failure stops the run before the caller saves the state, so the day is still due at the next
  // event.
  if (run_tool(kelsum, {report, b.in("DAILY.ANS"), b.in("DAILY.ASC"), names}, &lock, "", "",
               b.work() + "/console") != 0)
    stop(tool_name(kelsum) + " could not sum " + quoted(report) + "; run the daily event again");
  return 0;
}

}  // namespace

void set_aside_if_due(const Board& b, State& s, const Date& today) {
  // A report of today is still growing and stays where it is.
  if (!s.day || !before(*s.day, today)) return;
  const std::string stem = name_of(*s.day);
  make_own_folder(b, b.days(), false);
  for (const auto& [from, ext] : {std::pair<std::string, const char*>{b.ans(), ".ANS"},
                                  {b.asc(), ".ASC"}}) {
    const std::string to = b.kept(stem, ext);
    need_own_or_missing(b, to);
    // A missing toss report becomes an empty one. This also lets a run that was killed between the
    // two moves go on: the file already moved is missing here, and make_empty leaves its copy in
    // days/ as it is.
    if (!name_taken(from))
      make_empty(b, to);
    else if (name_taken(to))
      stop("cannot set " + quoted(from) + " aside: " + quoted(to) + " exists; move one of them away");
    else
      move_new(from, to, "the toss report");
  }
  s.aside.push_back({*s.day, stem});
  s.day.reset();
  // Saved last: until then the state on disk still names the day, and the next run goes through
  // both files again.
  save_state(b, s);
}

int daily_event(const std::string& bulletins, const std::string& config, bool again,
                size_t keep) {
  const Board b = open_board(bulletins, config, true, "daily-event");
  DosInput list;
  // Opened before the lock only to find out early that it is there and readable; sum opens it
  // again to read it.
  open_config(list, config + "/names.cfg", "the name list");
  const std::string kelsum = need_tool("kelsum");

  const RoutineLock lock(b);
  take_over(b, "", true);
  warn_of_leftovers(b, "");
  // Read after take_over, which may itself change the state on disk.
  State s = load_state(b);
  Warnings warn;
  make_work(b);
  if (s.toss) {
    // A toss whose report was stopped is recovered first, so that no toss is
    // split across two days.
    Reporter reporter(b, lock, s, warn);
    TosserPattern pattern;
    if (reads_tosser_pattern(b, pattern)) reporter.kelfeed = need_tool("kelfeed");
    reporter.pattern = pattern;
    reporter.keltos = need_tool("keltos");
    reporter.recover_stopped();
  }
  empty_work(b);

  if (again) {
    if (!s.done) stop("no day is kept yet to sum again");
    const std::string report = b.kept(s.done->stem, ".ASC");
    if (!name_taken(report)) stop("the kept report " + quoted(report) + " is gone");
    // Summing again leaves the day done, the reports set aside and the .old bulletins as they are;
    // in the state only the hash of the names can change.
    sum(b, kelsum, lock, s, report, warn);
    save_state(b, s);
    warn.end();
    return 0;
  }

  const Date today = local_now().date, yesterday = day_before(today);
  set_aside_if_due(b, s, today);
  std::vector<Report> due;
  for (const Report& r : s.aside)
    if (before(r.date, today)) due.push_back(r);
  // Once yesterday has been shown, a second event on the same day makes no empty reports.
  if (!s.done || before(s.done->date, yesterday)) {
    // Every day since the last one shown has a report, a day without a toss
    // an empty one, as far back as the reports are kept; yesterday's is
    // shown.
    const Date first = s.done ? next_day(s.done->date) : due.empty() ? yesterday : due.front().date;
    // With yesterday 2026-12-24 and keep 7 the earliest day is 24 - 7 + 1, the 18th, which makes
    // seven days; a later `first` wins.
    const int64_t from = std::max(days_of(first), days_of(yesterday) - static_cast<int64_t>(keep) + 1);
    for (int64_t d = from; d <= days_of(yesterday); ++d) {
      if (std::any_of(due.begin(), due.end(), [&](const Report& r) { return days_of(r.date) == d; }))
        continue;
      make_own_folder(b, b.days(), false);
      const Report r{date_of(d), name_of(date_of(d))};
      for (const char* ext : {".ANS", ".ASC"}) make_empty(b, b.kept(r.stem, ext));
      due.push_back(r);
      s.aside.push_back(r);
    }
    const auto by_date = [](const Report& x, const Report& y) { return before(x.date, y.date); };
    // Sorted because due.back() below has to be the newest day, and the filled days were added at
    // the end.
    std::sort(due.begin(), due.end(), by_date);
    std::sort(s.aside.begin(), s.aside.end(), by_date);
  }
  if (!due.empty()) {
    const Report& shown = due.back();
    warn_of_missing_logs(s, s.done ? next_day(s.done->date) : due.front().date, warn);
    sum(b, kelsum, lock, s, b.kept(shown.stem, ".ASC"), warn);
    show_as_old(b, b.kept(shown.stem, ".ANS"), b.ans() + ".old");
    show_as_old(b, b.kept(shown.stem, ".ASC"), b.asc() + ".old");
    if (due.size() > 1) {
      std::string earlier;
      for (size_t i = 0; i + 1 < due.size(); ++i)
        earlier += (i ? ", " : "") + text_of(due[i].date);
      warn("the daily bulletins show " + text_of(shown.date) + "; the reports of " + earlier +
           ", which no daily event showed, are kept in " + quoted(b.days()));
    }
    // The same test that filled `due`, so the reports handled here leave the list and one of today
    // stays. `shown` refers into `due`, not into this list, and so outlives the erase.
    s.aside.erase(std::remove_if(s.aside.begin(), s.aside.end(),
                                 [&](const Report& r) { return before(r.date, today); }),
                  s.aside.end());
    s.done = shown;
    s.event_ran = today;
    save_state(b, s);
  }
  // Comes after s.done is set, so that the report just shown counts as needed.
  prune(b, s, keep);
  empty_work(b);
  warn.end();
  return 0;
}

}  // namespace kel::day
