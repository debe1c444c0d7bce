// A board that an earlier kelday kept, in four state files and a spool of
// links, is taken over once: what a stopped run of it left is finished or
// recorded, and its files go.
#include <cstdlib>

#include "commands.h"
#include "fd.h"
#include "platform.h"
#include "spool.h"

namespace kel::day {

namespace {

// Splits at spaces and drops empty pieces, so a run of spaces counts as one: "done  x" gives two
// words, and an empty line gives none.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  for (size_t at = 0; at < line.size();) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// A missing file gives no lines, as an empty one does, so callers test for emptiness and need no
// separate check that the file exists.
std::vector<std::string> lines_of(const Board& b, const std::string& path) {
  need_own_or_missing(b, path);
  std::vector<std::string> lines;
  if (read_lines(path, lines) < 0) stop("cannot read " + quoted(path));
  return lines;
}

[[noreturn]] void unreadable(const std::string& path) {
  stop("cannot read " + quoted(path) + ", which an earlier kelday wrote; nothing was done");
}

// The spool of the earlier kelday moved a log by a link and an unlink; a
// kill between them left the file under both names, and the move is
// finished now.
void finish_moves(const Board& b, const std::string& log) {
  // What is wrong with the spool itself, after-toss says when it uses it.
  Spool spool(log, b.owner);
  std::vector<std::string> names;
  PathInfo info;
  // Without a spool folder that the board's owner holds, there is no half-made move to finish, and
  // the routine goes on.
  if (!path_info(spool.folder().c_str(), info) || info.kind != PathInfo::kFolder ||
      info.owner != b.owner || !folder_entries(spool.folder().c_str(), names))
    return;
  for (const auto& name : names) {
    if (name.compare(0, 5, "toss-") != 0) continue;
    PathInfo entry, other;
    // Exactly two links mark a move cut short between link and unlink; a finished one has a single
    // name.
    if (!path_info(spool.path(name).c_str(), entry) || entry.links != 2 || entry.owner != b.owner)
      continue;
    // The later name wins. An entry that is still the log was on its way into the spool, so the
    // log's name goes; one that is also in the archive was on its way out, so the spool's name
    // goes.
    for (const std::string& twin : {log, spool.archived(name)}) {
      if (!path_info(twin.c_str(), other) || !same_file(entry, other)) continue;
      const std::string gone = twin == log ? log : spool.path(name);
      if (!remove_file(gone.c_str()) || !sync_folder(gone.c_str()))
        stop("cannot remove " + quoted(gone) + ", a name that a stopped run left; nothing is "
             "reported until it goes");
    }
  }
}

}  // namespace

void warn_of_leftovers(const Board& b, const std::string& log) {
  std::vector<std::string> names;
  if (!log.empty()) {
    const std::string folder = folder_of(log), base = kel::name_of(log);
    folder_entries(folder.c_str(), names);
    // The 6 is the length of ".toss-", so for toss.log this matches toss.log.toss-1 by its prefix,
    // while the other four names must match in full.
    for (const auto& name : names)
      if (name.compare(0, base.size() + 6, base + ".toss-") == 0 || name == base + ".reported" ||
          name == base + ".archive" || name == base + ".lines" || name == base + ".areas")
        say("warning: " + quoted(folder + name) +
            " was left by the shell routine of an earlier version, and is counted by nobody: "
            "report a toss in it by hand with keltos, then remove it");
  }
  // Checked even when no log is given. take_over moves the .summing files of a stopped event
  // itself, so a call made before it would warn of those as well.
  for (const std::string& bulletin : {b.ans(), b.asc()})
    if (name_taken(bulletin + ".summing"))
      say("warning: " + quoted(bulletin + ".summing") +
          " was left by the shell routine of an earlier version, and is counted by nobody: sum "
          "it by hand with kelsum if it holds a day no summary shows, then remove it");
}

void take_over(const Board& b, const std::string& log, bool event) {
  if (!log.empty()) finish_moves(b, log);
  const std::string toss = b.in("kelday.toss"), journal = b.in("kelday.event"),
                    record = b.in("kelday.days"), names = b.in("DAILY.names");
  // A state file means the board was already taken over, and none of the four old files means
  // there is nothing to take. Only finish_moves, above, runs on every call that has a log.
  if (name_taken(b.state_file()) ||
      !(name_taken(toss) || name_taken(journal) || name_taken(record) || name_taken(names)))
    return;
  State s;
  const Date today = local_now().date;

  // Each line overwrites the one before, so the last line decides which day counts as shown. The
  // seventh word becomes a file stem, hence no slash or backslash in it.
  for (const std::string& line : lines_of(b, record)) {
    const auto w = words(line);
    Date run, first, last;
    if (w.size() != 7 || w[0] != "done" || !parse_date(w[1], run) || !parse_date(w[3], first) ||
        !parse_date(w[4], last) || w[6].find_first_of("/\\") != std::string::npos)
      unreadable(record);
    s.done = Report{last, w[6]};
    s.event_ran = run;
  }

  const std::vector<std::string> e = lines_of(b, journal);
  if (!e.empty()) {
    // With any count of lines but four, all four lists stay empty and the size check below rejects
    // the journal before a word is read.
    std::vector<std::string> run = e.size() == 4 ? words(e[0]) : std::vector<std::string>(),
                             covers = e.size() == 4 ? words(e[1]) : run,
                             keep = e.size() == 4 ? words(e[2]) : run,
                             phase = e.size() == 4 ? words(e[3]) : run;
    Date ran, first, last;
    if (run.size() != 2 || !parse_date(run[1], ran) || covers.size() != 3 ||
        !parse_date(covers[1], first) || !parse_date(covers[2], last) || keep.size() != 2 || phase.size() != 2 ||
        phase[1].size() != 1 || phase[1][0] < '0' || phase[1][0] > '4' ||
        keep[1].find_first_of("/\\") != std::string::npos)
      unreadable(journal);
    const int step = phase[1][0] - '0';
    const Report report{last, keep[1]};
    if (step <= 2) {
      // Its report was set aside, or is to be: it goes into days/, where
      // this event sums it.
      make_own_folder(b, b.days(), false);
      for (const auto& [bulletin, ext] : {std::pair<std::string, const char*>{b.ans(), ".ANS"},
                                          {b.asc(), ".ASC"}}) {
        const std::string summing = bulletin + ".summing", to = b.kept(keep[1], ext);
        need_own_or_missing(b, summing);
        // The event's renamed copy comes first. Only at step 0 can the bulletin still be the
        // report itself; later, a bulletin under its plain name holds newer tosses and must stay.
        const std::string from = name_taken(summing) ? summing : step == 0 && name_taken(bulletin) ? bulletin : "";
        if (!from.empty()) {
          if (name_taken(to)) stop("cannot take over " + quoted(from) + ": " + quoted(to) + " exists");
          move_new(from, to, "the report");
        } else {
          // One bulletin may have had no report; an empty file keeps the .ANS and .ASC pair
          // complete.
          make_empty(b, to);
        }
      }
      s.aside.push_back(report);
    } else {
      // From step 3 on the report is not summed again: its copies become .old, and its day is
      // recorded as done.
      for (const std::string& bulletin : {b.ans(), b.asc()}) {
        const std::string summing = bulletin + ".summing";
        need_own_or_missing(b, summing);
        if (name_taken(summing) && (!replace_file(summing.c_str(), (bulletin + ".old").c_str()) ||
                                !sync_folder(summing.c_str())))
          stop("cannot put the report " + quoted(summing) + " away");
      }
      // When the record already names this report, its own run date is kept.
      if (!s.done || s.done->stem != report.stem) {
        s.done = report;
        s.event_ran = ran;
      }
    }
  }
  // The toss bulletins hold what came after the last event.
  if (name_taken(b.ans()) || name_taken(b.asc())) {
    const std::optional<Date> closed = s.last_closed();
    s.day = closed ? next_day(*closed) : event ? day_before(today) : today;
  }

  const std::vector<std::string> t = lines_of(b, toss);
  if (!t.empty()) {
    const auto ans = t.size() == 3 ? words(t[1]) : std::vector<std::string>(),
               asc = t.size() == 3 ? words(t[2]) : ans;
    if (t[0].compare(0, 5, "toss ") != 0 || ans.size() != 2 || asc.size() != 2 ||
        ans[1].find_first_not_of("0123456789") != std::string::npos ||
        asc[1].find_first_not_of("0123456789") != std::string::npos)
      unreadable(toss);
    TossRecord r;
    // Cut by position, not by words(), so that a path with spaces stays whole.
    r.source = t[0].substr(5);
    const std::string entry = kel::name_of(r.source);
    const std::string folder = r.source.substr(0, r.source.size() - entry.size() - 1);
    // The 7 is the length of ".kelday". A source /bbs/toss.log.kelday/toss-1 gives the log
    // /bbs/toss.log, whose spool names the archive for toss-1. Elsewhere the archive stays "",
    // which Reporter::finish takes as a log already in its place.
    if (folder.size() > 7 && folder.compare(folder.size() - 7, 7, ".kelday") == 0)
      r.archive = Spool(folder.substr(0, folder.size() - 7), b.owner).archived(entry);
    Fd fd(open_read_no_link(r.source.c_str()));
    FileInfo size;
    // The old record gives no byte range, so the whole file counts, from 0 to its present size. If
    // it cannot be opened, the end stays 0.
    if (fd.valid() && file_info(fd.get(), size)) r.to = size.size;
    r.input = b.work() + "/toss";
    r.areas = b.work() + "/areas";
    // Only the section starts were recorded. ans_size and asc_size stay 0, so Reporter::outcome
    // cuts nothing behind a start above 0.
    r.ans_at = atoll(ans[1].c_str());
    r.asc_at = atoll(asc[1].c_str());
    // Whether this toss reached the bulletins is not decided here; Reporter::recover_stopped
    // settles that from the record.
    s.toss = r;
  }

  const std::vector<std::string> given = lines_of(b, names);
  if (!given.empty()) {
    std::string text;
    for (const auto& l : given) text += l + "\n";
    s.names = hash_of(text);
  }
  // Saved before the old files go: a run stopped earlier still finds them and no state file. The
  // bases stay unmarked, so their first count only sets marks.
  save_state(b, s);
  for (const std::string& old : {toss, journal, record, names}) remove_file(old.c_str());
  // The four files share one folder, so a single sync covers all the removals.
  if (!sync_folder(toss.c_str())) stop("cannot sync the bulletin folder " + quoted(b.bulletins));
}

}  // namespace kel::day
