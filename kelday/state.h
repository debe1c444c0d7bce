// What the routine keeps between its runs: one small file of the bulletin
// folder, kelday.state, replaced whole (written beside, synced, renamed over
// and its folder synced), so that a run's end is one write and no two
// records can disagree. Every path in it is absolute, so that a hook run
// from the BBS folder and cron's run from the root read it alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "date.h"

namespace kel::day {

// A day's toss report, kept as days/STEM.ANS and days/STEM.ASC.
struct Report {
  Date date;
  std::string stem;
};

// How far a message base was counted: a mark that maintenance of the base
// (a purge, a pack, a renumber) leaves telling, so that what came after it
// is found again.
struct BaseMark {
  char format = 0;       // 'j' JAM, 's' Squish, 'm' *.MSG
  bool present = false;  // whether the base was there
  // JAM and *.MSG: the number of the last message counted, 0 for none (for
  // JAM, 0 with both ids 0, as its numbers may begin at 0);
  // Squish: the UMSGID its next message gets.
  uint32_t number = 0;
  // What tells the last message counted from another that takes its number:
  // JAM, its MSGID's CRC and when it was written; *.MSG, its size and hash.
  uint64_t id = 0, id2 = 0;
  std::string path;      // the base, in full

  bool operator==(const BaseMark& o) const {
    return format == o.format && present == o.present && number == o.number && id == o.id &&
           id2 == o.id2 && path == o.path;
  }
};

// The toss being reported: written before keltos runs, so that the next run
// can tell from the bulletins alone whether it was.
struct TossRecord {
  std::string source;   // the log whose bytes [from, to) are reported; "" for none
  std::string archive;  // where the log goes once reported; "" when it is there
  int64_t from = 0, to = 0;
  std::string input;    // what keltos counts: those bytes, or kelfeed's lines of them
  std::string areas;    // the area list keltos is given
  // Where each bulletin's section begins, and the bulletin's size then.
  int64_t ans_at = 0, asc_at = 0, ans_size = 0, asc_size = 0;
  // Counted from the message bases: where each base that gained is counted
  // to once the toss is reported.
  bool from_bases = false;
  std::vector<BaseMark> reach;
};

// A reported log in the archive, and how much of it was reported: a tosser
// that still held it may have added to it since.
struct Archived {
  int64_t size = 0;
  std::string path;
};

// A log that after-toss was given: the last day it ran with it, and the last
// day it found one there.
struct LogSeen {
  Date ran;
  std::optional<Date> found;
  std::string path;
};

struct State {
  std::optional<Date> day;    // the day that TOSS.ANS and TOSS.ASC hold
  std::vector<Report> aside;  // days set aside for the daily event, oldest first
  std::optional<Report> done; // the day the daily bulletins show
  Date event_ran;             // the day that event ran
  uint64_t names = 0;         // the names last given to kelsum, hashed; 0 for none
  std::optional<TossRecord> toss;
  std::vector<Archived> archived;
  std::vector<LogSeen> logs;
  // How far each message base was counted, once the bases were first marked.
  bool marked = false;
  std::vector<BaseMark> bases;

  // The last day that is set aside or shown: a toss never joins it again.
  std::optional<Date> last_closed() const;
};

std::string text_of(const State& s);
// False when the lines are not a state of this format.
bool parse(const std::vector<std::string>& lines, State& s);

// The mark of a base, or nullptr.
const BaseMark* mark_of(const std::vector<BaseMark>& marks, const std::string& path);
// Puts each of `reached` into `marks`, replacing the mark of its base.
void move_marks(std::vector<BaseMark>& marks, const std::vector<BaseMark>& reached);

// Whether a path can be recorded: one line, no control bytes.
bool recordable(const std::string& path);

// Writes text, each LF as CR LF, to path whole: beside it, synced, renamed
// over it and its folder synced. False on any failure, the old file left.
bool write_whole(const std::string& path, const std::string& text);

// Reads the lines of a small file of the routine. Returns 1 when it did, 0
// when there is no such file, -1 when it cannot be read.
int read_lines(const std::string& path, std::vector<std::string>& lines);

// A hash of a text, for telling whether it changed.
uint64_t hash_of(const std::string& text);

}  // namespace kel::day
