#include "toss.h"

#include <cstring>
#include <tuple>

#include <unordered_map>

#include "append_commit.h"
#include "dos_text.h"
#include "fd.h"
#include "key.h"
#include "platform.h"
#include "text.h"

namespace kel::day {

namespace {

constexpr size_t kWarningsShown = 5;

// The two toss bulletins, locked as keltos locks them: a keltos that a
// killed run left is waited for before they are looked at.
struct LockedBulletins {
  Fd ans, asc;
  explicit LockedBulletins(const Board& b) {
    for (auto [fd, path] : {std::pair<Fd*, std::string>{&ans, b.ans()}, {&asc, b.asc()}}) {
      if (!name_taken(path)) continue;
      fd->reset(open_update(path.c_str()));
      if (!fd->valid() || !lock_file(fd->get(), true, true))
        stop("cannot lock the bulletin " + quoted(path));
    }
  }
};

// Where the next section of a bulletin begins, as a reader sees it: at its
// first Ctrl-Z or its end; its size in `size`.
int64_t section_start(const std::string& path, int64_t& size) {
  Fd fd(open_read(path.c_str()));
  FileInfo info;
  if (!fd.valid() || !file_info(fd.get(), info)) stop("cannot read the bulletin " + quoted(path));
  size = info.size;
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

// What a reader sees of a bulletin from `at` on, up to `most` bytes; false
// when the bulletin is shorter than `at` or gone.
bool visible_from(const std::string& path, int64_t at, size_t most, std::string& bytes) {
  bytes.clear();
  Fd fd(open_read(path.c_str()));
  if (!fd.valid()) return false;
  FileInfo info;
  if (!file_info(fd.get(), info) || info.size < at) return false;
  char block[kBlockSize];
  while (bytes.size() <= most) {
    const int64_t got = read_at(fd.get(), block, sizeof block, at);
    if (got < 0) stop("cannot read the bulletin " + quoted(path));
    if (got == 0) break;
    const void* z = memchr(block, kCtrlZ, static_cast<size_t>(got));
    const size_t n = z ? static_cast<const char*>(z) - block : static_cast<size_t>(got);
    bytes.append(block, n);
    if (z) break;
    at += got;
  }
  return true;
}

// How often what a bulletin gained holds the section that keltos writes for
// the same lines: the same bytes, but for the time in its header, which
// stands in front of the first area line's bullet and keeps its length.
// Sections begin at a line's start.
int times_in(const std::string& gained, const std::string& expected) {
  const size_t bullet = expected.find('\xFE');
  int times = 0;
  for (size_t at = 0; at + expected.size() <= gained.size(); ++at) {
    if (at > 0 && gained[at - 1] != '\n') continue;
    const bool same =
        bullet == std::string::npos
            ? gained.compare(at, expected.size(), expected) == 0
            : gained.compare(at + bullet, expected.size() - bullet, expected, bullet) == 0 &&
                  gained.find('\xFE', at) == at + bullet;
    times += same;
  }
  return times;
}

// Makes what a tool wrote to a file durable: a report that a power cut
// stops is recovered by counting the same lines again.
void sync_written(const std::string& path) {
  Fd fd(open_update(path.c_str()));
  if (!fd.valid() || !sync_file(fd.get())) stop("cannot sync " + quoted(path));
}

std::string read_all(const std::string& path, int64_t from) {
  std::string bytes;
  Fd fd(open_read(path.c_str()));
  if (!fd.valid()) stop("cannot read " + quoted(path));
  char block[kBlockSize];
  for (int64_t got; (got = read_at(fd.get(), block, sizeof block, from)) != 0; from += got) {
    if (got < 0) stop("cannot read " + quoted(path));
    bytes.append(block, static_cast<size_t>(got));
  }
  return bytes;
}

}  // namespace

bool feed_log(const std::string& kelfeed, const TosserPattern& pattern, const RoutineLock* lock,
              const std::string& copy, const std::string& counted, const std::string& lines,
              const std::string& named, const std::function<void(const std::string&)>& warn) {
  auto warn_of = [&](const std::string& w) {
    if (warn) warn(named + ": " + w);
  };
  const std::string part = counted_part(copy, counted, pattern, warn_of) ? counted : copy;
  if (warn && (!pattern.total.empty() || !pattern.complete.empty())) {
    DosInput in;
    if (!open_input(in, part.c_str(), "")) stop("cannot read " + quoted(part));
    in.ctrl_z_ends = false;  // a byte of a message, as kelfeed takes it
    check_toss_log(in, pattern, warn_of);
    if (in.error) stop("cannot read " + quoted(part));
  }
  remove_file(lines.c_str());
  return run_tool(kelfeed, pattern.count, lock, part, lines, "") == 0;
}

void Warnings::operator()(const std::string& text) {
  if (++count_ <= kWarningsShown) say("warning: " + text);
}

void Warnings::end() {
  if (count_ > kWarningsShown)
    say("warning: and " + std::to_string(count_ - kWarningsShown) + " more like these");
  count_ = 0;
}

Reporter::Reporter(const Board& b, const RoutineLock& l, State& s, Warnings& w)
    : board(b), lock(l), state(s), warn(w), today(local_now().date) {}

// The area list keltos is given, kept in the work folder for as long as a
// report may need it again.
void Reporter::make_areas() {
  const std::string areas = work("areas"), list = board.config + "/areas.cfg";
  if (name_taken(areas)) return;
  const std::string temp = work("areas.new");
  if (keyed()) {
    remove_file(temp.c_str());
    if (run_tool(kelfeed, {"-a"}, &lock, list, temp, "") != 0)
      stop(tool_name(kelfeed) + " could not key " + quoted(list) + "; the tosses stay in the spool");
    sync_written(temp);
  } else if (copy_file(list, 0, temp) < 0) {
    stop("cannot read the area list " + quoted(list));
  }
  if (!replace_file(temp.c_str(), areas.c_str()) || !sync_folder(areas.c_str()))
    stop("cannot write " + quoted(areas));
}

// What keltos counts of a record's log: its bytes [from, to), through
// kelfeed when the log needs it, or what the bases gained. Returns the name
// of that file.
std::string Reporter::make_input(TossRecord& r, bool fresh) {
  const std::string copy = work("toss"), lines = work("lines"), logged = work("logged");
  std::string named;
  if (!r.source.empty()) {
    int64_t ctrl_z = -1;
    // A new report takes the log's whole lines as they stand, which it
    // records; a stopped one takes again what it recorded.
    const int64_t n = copy_file(r.source, r.from, copy, &ctrl_z, fresh ? -1 : r.to, fresh);
    if (n < 0 || (!fresh && r.from + n != r.to)) stop("cannot read the log " + quoted(r.source));
    r.to = r.from + n;
    // A warning names the log where the sysop finds it after the run.
    named = quoted(r.archive.empty() ? r.source : r.archive);
    if (!log_fed && !bases) {
      if (fresh && ctrl_z >= 0 && ctrl_z + 1 < r.from + n)
        warn(named + " holds a Ctrl-Z at byte " + std::to_string(ctrl_z) +
             ", and keltos counts nothing after it: give the tosser a tosser.pat");
      return copy;
    }
    if (log_fed) {
      // A stopped report counts the same lines again, and says nothing twice.
      std::function<void(const std::string&)> said;
      if (fresh) said = [this](const std::string& w) { warn(w); };
      const std::string to = bases ? logged : lines;
      if (!feed_log(kelfeed, pattern, &lock, copy, work("counted"), to, named, said))
        stop(tool_name(kelfeed) + " could not read " + quoted(r.source) +
             "; it stays for the next run");
      if (!bases) {
        sync_written(lines);
        return lines;
      }
    }
  }
  count_bases(r, log_fed && !r.source.empty() ? logged : "", named);
  return lines;
}

Reporter::Gains Reporter::gains() {
  Gains g;
  int64_t now = 0;
  for (const AreaBase& a : bases->areas) {
    if (!tosser_ran && a.format == BaseFormat::kMsg && now == 0) {
      // The age of a file is told by the clock that stamps it.
      const std::string probe = work("now");
      remove_file(probe.c_str());
      Fd fd(create_new(probe.c_str()));
      FileInfo info;
      if (!fd.valid() || !write_at(fd.get(), "\r\n", 2, 0) || !file_info(fd.get(), info))
        stop("cannot write " + quoted(probe));
      now = info.modified;
    }
    const BaseMark* mark = mark_of(state.bases, a.path);
    // An area that the toss itself added has a base that is new with it.
    BaseMark created = missing_mark(a);
    if (!mark && state.marked && tosser_ran) mark = &created;
    BaseGain gain = count_gain(a, mark, bases->akas, !tosser_ran, now);
    if (!mark && gain.kind == BaseGain::kCounted) {
      gain.kind = BaseGain::kCannotTell;
      if (state.marked) gain.why = "its base is new to the routine, which counts it from now on";
    }
    g.any |= gain.kind == BaseGain::kCounted && gain.count > 0;
    g.of.push_back(std::move(gain));
  }
  return g;
}

namespace {

// What a log's keyed lines count for each of `keys`; lines of other keys,
// whose tags come from other systems, are only added up in `elsewhere`.
std::vector<int64_t> logged_counts(const std::string& lines, const std::vector<std::string>& keys,
                                   int64_t& elsewhere) {
  std::unordered_map<std::string, size_t> area_of;
  for (size_t i = 0; i < keys.size(); ++i)
    if (!keys[i].empty()) area_of.emplace(keys[i], i);
  std::vector<int64_t> counts(keys.size(), 0);
  elsewhere = 0;
  DosInput in;
  if (!open_input(in, lines.c_str(), "")) stop("cannot read " + quoted(lines));
  begin_pass(in, false);
  std::string line;
  while (read_line(in, line)) {
    const auto at = area_of.find(line);
    if (at == area_of.end())
      ++elsewhere;
    else
      ++counts[at->second];
  }
  if (in.error) stop("cannot read " + quoted(lines));
  return counts;
}

// Writes each key `counts` times, a line each, to the new file `path`,
// synced; returns the lines written.
int64_t write_key_lines(const std::string& path, const std::vector<std::string>& keys,
                        const std::vector<int64_t>& counts) {
  remove_file(path.c_str());
  Fd out(create_new(path.c_str()));
  if (!out.valid()) stop("cannot write " + quoted(path));
  std::string block;
  int64_t at = 0, lines = 0;
  auto flush = [&] {
    if (!write_at(out.get(), block.data(), block.size(), at)) stop("cannot write " + quoted(path));
    at += static_cast<int64_t>(block.size());
    block.clear();
  };
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].empty()) continue;
    for (int64_t k = 0; k < counts[i]; ++k, ++lines) {
      block += keys[i];
      block += "\r\n";
      if (block.size() >= kBlockSize) flush();
    }
  }
  flush();
  if (!sync_file(out.get()) || !out.close()) stop("cannot write " + quoted(path));
  return lines;
}

}  // namespace

// The lines keltos counts for what the bases gained: each area's key once
// for every message. Where a base cannot tell, the log's count stands in.
// The marks the bases reach go into the record.
void Reporter::count_bases(TossRecord& r, const std::string& log_lines, const std::string& named) {
  const Gains g = gains();
  const std::vector<AreaBase>& areas = bases->areas;
  // A tag that no key can hold, such as one a tosser took from a hostile
  // packet, names no area of the list.
  std::vector<std::string> keys(areas.size());
  for (size_t i = 0; i < areas.size(); ++i)
    if (check_tag(areas[i].tag) == TagCheck::kGood) keys[i] = key_of(areas[i].tag);
  int64_t elsewhere = 0;
  const bool have_log = !log_lines.empty();
  const std::vector<int64_t> logged =
      have_log ? logged_counts(log_lines, keys, elsewhere) : std::vector<int64_t>(areas.size(), 0);

  std::vector<int64_t> counts(areas.size(), 0);
  std::string differ;
  size_t differing = 0;
  constexpr size_t kNamed = 8;
  r.reach.clear();
  for (size_t i = 0; i < areas.size(); ++i) {
    const BaseGain& gain = g.of[i];
    const std::string& tag = areas[i].tag;
    if (!gain.note.empty()) warn(tag + ": " + gain.note);
    if (gain.kind == BaseGain::kCannotTell) {
      counts[i] = logged[i];
      if (!gain.why.empty())
        warn(tag + ": " + gain.why + "; " +
             (have_log ? "the log's count is reported this time"
                       : "nothing is reported for it this time"));
    } else if (gain.kind == BaseGain::kUnread) {
      trouble = true;
      warn("cannot read the base of " + tag + " now (" + gain.why +
           "); what it gained is reported by a later run, once it can be read: if this comes "
           "again, repair the base with the tosser's tools");
    } else {
      counts[i] = gain.count;
      if (have_log && check_log && logged[i] != gain.count && ++differing <= kNamed)
        differ += (differ.empty() ? "" : ", ") + tag + " " + std::to_string(gain.count) +
                  " in its base and " + std::to_string(logged[i]) + " in the log";
    }
    // A base that could not be read keeps the mark it had, or none.
    const BaseMark* now = mark_of(state.bases, areas[i].path);
    if (gain.kind != BaseGain::kUnread && (!now || !(*now == gain.reached)))
      r.reach.push_back(gain.reached);
  }
  lines_written_ = write_key_lines(work("lines"), keys, counts);
  r.from_bases = true;

  if (!state.marked && !areas.empty())
    say("the message bases are marked; their counts are reported from the next toss on" +
        std::string(have_log ? ", and this one's come from the log" : ""));
  if (!check_log) return;
  if (elsewhere > 0)
    differ += (differ.empty() ? "" : ", and ") + std::to_string(elsewhere) +
              " messages in the log for areas of no base";
  if (differing > kNamed) differ += ", and " + std::to_string(differing - kNamed) + " more areas";
  if (!differ.empty())
    warn("the bases and the log " + named + " differ: " + differ +
         ". The bases' counts are reported; look at the log's lines for those areas (a forged "
         "line, a wrong pattern or a tosser setting), and at messages from outside that carry "
         "one of the board's addresses");
}

// keltos gives a missing bulletin its title block; it does so first, with
// nothing to count, so that where the toss's section begins can be read.
void Reporter::make_bulletins() {
  if (name_taken(board.ans()) && name_taken(board.asc())) return;
  const std::string empty = work("empty");
  remove_file(empty.c_str());
  Fd fd(create_new(empty.c_str()));
  if (!fd.valid() || !fd.close()) stop("cannot write " + quoted(empty));
  if (run_tool(keltos, {empty, board.ans(), board.asc(), empty}, &lock, "", work("console"), "") != 0)
    stop(tool_name(keltos) + " could not make the bulletins " + quoted(board.ans()) + " and " +
         quoted(board.asc()) + "; each toss stays in the spool for the next run");
}

// What the bulletins hold since the record, against what keltos writes for
// the same lines into bulletins of its own.
Reporter::Outcome Reporter::outcome(const TossRecord& r, std::string& found) {
  const std::string ans = work("check.ANS"), asc = work("check.ASC"), empty = work("empty");
  for (const std::string& f : {ans, asc, empty}) remove_file(f.c_str());
  Fd fd(create_new(empty.c_str()));
  if (!fd.valid() || !fd.close()) stop("cannot write " + quoted(empty));
  int64_t ans_title = 0, asc_title = 0;
  // Its console is not the toss's: it is never shown.
  if (run_tool(keltos, {empty, ans, asc, empty}, &lock, "", work("console"), "") != 0 ||
      (section_start(ans, ans_title), section_start(asc, asc_title),
       run_tool(keltos, {r.input, ans, asc, r.areas}, &lock, "", work("console"), "") != 0))
    stop(tool_name(keltos) + " could not count " + quoted(r.input) + " again");
  const std::string want_ans = read_all(ans, ans_title), want_asc = read_all(asc, asc_title);
  for (const std::string& f : {ans, asc, empty}) remove_file(f.c_str());

  LockedBulletins locked(board);
  // What another writer added meanwhile, a keltos run by hand, say, stays;
  // only this toss's own section tells whether it was reported. What a
  // bulletin gained beyond a few MiB is no toss report of this board's.
  constexpr size_t kMost = size_t{4} << 20;
  std::string got_ans, got_asc;
  const bool ans_ok = visible_from(board.ans(), r.ans_at, kMost, got_ans);
  const bool asc_ok = visible_from(board.asc(), r.asc_at, kMost, got_asc);
  enum Kind { kNone, kOurs, kAmongOthers, kOther };
  auto kind = [](bool ok, const std::string& got, const std::string& want) {
    if (!ok || got.size() > kMost) return kOther;
    if (got.empty()) return kNone;
    if (want.empty()) return kOther;
    const int times = times_in(got, want);
    return times == 0 ? kOther : times == 1 && got.size() == want.size() ? kOurs : kAmongOthers;
  };
  const Kind a = kind(ans_ok, got_ans, want_ans), s = kind(asc_ok, got_asc, want_asc);
  const bool ans_has = a == kOurs || a == kAmongOthers, asc_has = s == kOurs || s == kAmongOthers;
  if (ans_has && asc_has) {
    if (a == kAmongOthers || s == kAmongOthers)
      say("warning: " + quoted(a == kAmongOthers ? board.ans() : board.asc()) +
          " holds what another program wrote while the toss of " + quoted(r.source) +
          " was reported, beside its section");
    return Outcome::kReported;
  }
  if (a == kOther || s == kOther || a == kAmongOthers || s == kAmongOthers) {
    const bool in_ans = a == kOther || a == kAmongOthers;
    const std::string& got = in_ans ? got_ans : got_asc;
    const bool ok = in_ans ? ans_ok : asc_ok;
    found = quoted(in_ans ? board.ans() : board.asc()) +
            (ok ? " holds " + std::to_string(got.size()) +
                      " bytes since the report began, and not this toss's section in both"
                : std::string(" is shorter than when the report began"));
    return Outcome::kOther;
  }
  if (want_asc.empty()) return a == kNone && s == kNone ? Outcome::kReported : Outcome::kOther;
  // A kill between the two bytes that commit both bulletins leaves the
  // section in one: it is rolled back there, and the toss is reported again
  // to both.
  const bool half = a != s;
  if (half) {
    Fd& committed = a == kOurs ? locked.ans : locked.asc;
    if (!roll_back_section(committed.get(), a == kOurs ? r.ans_at : r.asc_at))
      stop("cannot take the section of a stopped run back out of " +
           quoted(a == kOurs ? board.ans() : board.asc()) + "; check it");
    found = quoted(a == kOurs ? board.ans() : board.asc());
  }
  // What a killed keltos wrote behind the Ctrl-Z goes too, where the
  // bulletin ended there, so that the next run adds nothing but its section.
  for (auto [fd, at, size] : {std::tuple<Fd*, int64_t, int64_t>{&locked.ans, r.ans_at, r.ans_size},
                              {&locked.asc, r.asc_at, r.asc_size}}) {
    FileInfo now;
    if (fd->valid() && size == at && file_info(fd->get(), now) && now.size > size &&
        (!truncate_to(fd->get(), size) || !sync_file(fd->get())))
      stop("cannot take what a stopped run wrote back out of the toss bulletins; check them");
  }
  return half ? Outcome::kHalf : Outcome::kNotReported;
}

// Ends a report as its outcome says, with one write of the state.
bool Reporter::finish(const TossRecord& r, Outcome o, const std::string& found) {
  const bool reported = o == Outcome::kReported;
  if (reported && r.archive.empty()) {
    // More of an archived log, which stays where it is.
    for (Archived& a : state.archived)
      if (a.path == r.source) a.size = r.to;
  } else if (reported) {
    if (name_taken(r.source)) {
      // The archive, and its folder of the day.
      const std::string day = folder_of(r.archive);
      const std::string archive = folder_of(day.substr(0, day.size() - 1));
      make_own_folder(board, archive.substr(0, archive.size() - 1), true);
      make_own_folder(board, day.substr(0, day.size() - 1), true);
      move_new(r.source, r.archive, "the reported log");
    }
    state.archived.push_back({r.to, r.archive});
  }
  if (reported && r.from_bases) {
    move_marks(state.bases, r.reach);
    state.marked = true;
  }
  state.toss.reset();
  save_state(board, state);
  if (o == Outcome::kOther)
    stop("the toss of " + quoted(r.source) + " is not reported: " + found +
         "; another program wrote there. It stays for the next run, which reports it");
  if (o == Outcome::kHalf)
    say("a run stopped with the section of " + quoted(r.source) + " in " + found +
        " alone; it is taken back there, and the toss is reported again to both");
  return reported;
}

bool Reporter::report(const std::string& log, const std::string& archive, int64_t from) {
  make_areas();
  TossRecord r;
  r.source = log;
  r.archive = archive;
  r.from = from;
  r.areas = work("areas");
  r.input = make_input(r, true);
  if (r.source.empty() && lines_written_ == 0) {
    // The bases gained nothing from outside: there is no toss to report.
    keep_marks(r.reach);
    return true;
  }
  make_bulletins();
  r.ans_at = section_start(board.ans(), r.ans_size);
  r.asc_at = section_start(board.asc(), r.asc_size);
  if (!state.day) {
    const std::optional<Date> closed = state.last_closed();
    // A clock set back never puts a toss into a day already closed.
    state.day = closed && !before(*closed, today) ? next_day(*closed) : today;
  }
  state.toss = r;
  save_state(board, state);
  const int status =
      run_tool(keltos, {r.input, board.ans(), board.asc(), r.areas}, &lock, "", "", work("console"));
  // The bulletins tell what happened, whatever the status says: a keltos
  // that failed took its section back, unless a second fault kept it from
  // that, which it says, and a kill leaves no status to trust.
  std::string found;
  const Outcome o = outcome(r, found);
  if (o == Outcome::kReported && status != 0) trouble = true;
  return finish(r, o, found);
}

void Reporter::keep_marks(const std::vector<BaseMark>& reached) {
  move_marks(state.bases, reached);
  if (bases) {
    // Marks of bases no longer configured go, so that the state stays the
    // size of the board.
    std::vector<BaseMark> kept;
    for (const BaseMark& m : state.bases)
      for (const AreaBase& a : bases->areas)
        if (a.path == m.path) {
          kept.push_back(m);
          break;
        }
    state.bases.swap(kept);
  }
  state.marked = true;
  save_state(board, state);
}

void Reporter::mark_bases() {
  Gains g = gains();
  if (state.marked && g.any) {
    // A toss that ran without the routine: it is reported first.
    report_bases();
    g = gains();
  }
  std::vector<BaseMark> reached;
  for (const BaseGain& gain : g.of)
    if (gain.kind != BaseGain::kUnread) reached.push_back(gain.reached);
  keep_marks(reached);
}

void Reporter::report_bases() {
  if (!report("", "", 0))
    stop(tool_name(keltos) + " could not report what the message bases gained; the next run does");
}

void Reporter::recover_stopped() {
  if (!state.toss) return;
  TossRecord r = *state.toss;
  if (r.from_bases && !name_taken(r.input)) {
    // Counts that no run can make again: the record goes where the
    // bulletins show nothing of it, and the bases are counted anew.
    auto grew = [](const std::string& path, int64_t size) {
      int64_t now = 0;
      if (name_taken(path)) section_start(path, now);
      return now != size;
    };
    if (grew(board.ans(), r.ans_size) || grew(board.asc(), r.asc_size))
      stop("the counts of a stopped report are gone from " + quoted(board.work()) +
           ", and the toss bulletins hold more than when it began; check them");
    finish(r, Outcome::kNotReported, "");
    return;
  }
  if (!r.source.empty() && !name_taken(r.source)) {
    // Moved into the archive before the state could say so.
    const bool archived = !r.archive.empty() && name_taken(r.archive);
    if (!archived) warn("the log " + quoted(r.source) + " of a stopped report is gone");
    finish(r, archived ? Outcome::kReported : Outcome::kNotReported, "");
    return;
  }
  make_areas();
  if (!name_taken(r.input)) r.input = make_input(r, false);
  std::string found;
  finish(r, outcome(r, found), found);
}

}  // namespace kel::day
