// Reporting one toss exactly once: the bytes of a log are counted by keltos
// into TOSS.ANS and TOSS.ASC after a record of them is written, and the
// bulletins, not keltos's status, tell the next run whether they were.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base_count.h"
#include "bases_config.h"
#include "board.h"
#include "state.h"
#include "toss_log.h"

namespace kel::day {

// Warnings of a run, the first few in full and then how many more, so that
// a log of any size gives a mail a sysop can read.
class Warnings {
 public:
  void operator()(const std::string& text);
  // Says how many more there were.
  void end();

 private:
  size_t count_ = 0;
};

// The lines that keltos counts of a tosser's log, copied to `copy`: those
// that kelfeed makes with the pattern of the part of the log that counts
// (`counted`, where the log holds remote text), written to `lines`. What
// the log's own lines say goes to `warn`, each warning naming the log as
// `named`, when warn is given. False when kelfeed could not.
bool feed_log(const std::string& kelfeed, const TosserPattern& pattern, const RoutineLock* lock,
              const std::string& copy, const std::string& counted, const std::string& lines,
              const std::string& named, const std::function<void(const std::string&)>& warn);

struct Reporter {
  const Board& board;
  const RoutineLock& lock;
  State& state;
  Warnings& warn;
  std::string keltos, kelfeed;  // kelfeed where the log goes through it or bases count
  TosserPattern pattern;
  bool log_fed = false;  // the log goes through kelfeed with `pattern`
  // Where the counts come from the message bases rather than the log.
  const BasesConfig* bases = nullptr;
  bool tosser_ran = false;  // the tosser ran under this run, and has ended
  bool check_log = true;    // a report covers one log: it and the bases must agree
  Date today;
  bool trouble = false;  // a tool said something went wrong

  Reporter(const Board& b, const RoutineLock& l, State& s, Warnings& w);

  // Reports bytes [from, end) of `log`, then moves it to `archive`, unless
  // that is "". True when it was reported; false when keltos could not
  // report it, which it says, and the log stays where it is. Stops the run
  // when the bulletins hold what another writer wrote.
  bool report(const std::string& log, const std::string& archive, int64_t from);

  // Recovers a report that a stopped run left: done, or left to be done
  // again.
  void recover_stopped();

  // Before the tosser runs: reports what the bases gained since the last
  // report (a toss run without the routine), then marks every base, so
  // that the toss counts what it added and nothing that came before.
  void mark_bases();

  // Reports what the bases gained when no log tells of a toss.
  void report_bases();

 private:
  bool keyed() const { return !kelfeed.empty(); }
  std::string work(const char* name) const { return board.work() + "/" + name; }
  void make_areas();
  std::string make_input(TossRecord& r, bool fresh);
  void make_bulletins();
  enum class Outcome { kReported, kNotReported, kHalf, kOther };
  Outcome outcome(const TossRecord& r, std::string& found);
  // What every base gained since its mark; false when none gained anything
  // from outside.
  struct Gains {
    std::vector<BaseGain> of;  // in the order of bases->areas
    bool any = false;
  };
  Gains gains();
  void count_bases(TossRecord& r, const std::string& log_lines, const std::string& named);
  void keep_marks(const std::vector<BaseMark>& reached);
  int64_t lines_written_ = 0;  // by count_bases
  bool finish(const TossRecord& r, Outcome o, const std::string& found);
};

}  // namespace kel::day
