// A BBS for the tests of the daily routine: its bulletins, its config and
// the folder of its tosser's log, the sample day of examples/ that its
// tosser logs, and the steps of kelday on it, each at a clock of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool_run.h"

namespace kel_test {

inline const char* const kSampleDay[] = {"toss-0905.log", "toss-1330.log", "toss-2115.log"};

inline std::string sample_log(const std::string& name) {
  return read_file(SOURCE_DIR "/examples/logs/" + name);
}

// The folders of this build's tools, in front of the system's.
std::string tools_path();

// A day of March 1992 and a time, as a step's clock shows them.
std::string march(int day, const char* time = "09:05:03");

// What the clock of a step shows, in its time zone ("TZ=..."; UTC if none).
struct Clock {
  Clock() = default;
  Clock(std::string shows, std::string zone = "")
      : shows(std::move(shows)), zone(std::move(zone)) {}
  Clock(const char* shows) : shows(shows) {}
  std::string shows, zone;
};

// Under the fault shim the clock stands at one time, 09:05:03 UTC on the
// 5th (fault_shim.cc). A toss belongs to the local day it is reported on,
// and the event sums the day before; so there the tosses run 12 hours
// behind UTC, at 21:05:03 on the 4th, and the events 12 hours ahead, at
// 21:05:03 on the 5th, where the 4th is the day before. The runs around a
// table's, without the shim, are given the same local times.
inline const Clock kTossUnderShim{"1992-03-04 21:05:03", "TZ=KEL+12"};
inline const Clock kEventUnderShim{"1992-03-05 21:05:03", "TZ=KEL-12"};
// The one of a step: the event's for a daily event, the toss's for the rest.
const Clock& shim_clock(const std::vector<std::string>& args);

// kelday's command line: the command and its options, the two folders, and
// the rest.
std::vector<std::string> with_folders(std::vector<std::string> args, const std::string& bulletins,
                                      const std::string& config);

// How many sections keltos wrote into a toss report.
size_t toss_sections(const std::string& report);

// How the steps of a board name its folders, and their clock where the test
// gives none.
enum class Steps {
  // In full; a step on the 5th at 09:05:03 UTC, an event on the 6th at 00:05.
  kInFull,
  // From the board's folder, as a hook started there names them, at the
  // shim's clocks above: a board in each run of a fault table.
  kForTables,
};

// A BBS: its bulletins in bbs/, its config in config/ with the areas.cfg and
// names.cfg of examples/, and its tosser's log, log/TOSS.LOG. Each step runs
// in the board's folder, with this build's tools on PATH.
class Board {
 public:
  // In a folder of its own, in the system's temporary folder or in `in`,
  // removed with it.
  explicit Board(Steps steps = Steps::kInFull, const std::string& in = "")
      : own_(std::in_place, in), steps_(steps) {
    place(own_->path, true);
  }
  // Made in root, a folder that outlives the board: a fault table's run's,
  // a mounted file system's.
  Board(const std::string& root, Steps steps) : steps_(steps) { place(root, true); }
  // The board made in root before, as a fault table's set-up made it.
  static Board found(const std::string& root, Steps steps = Steps::kForTables) {
    return Board(root, steps, false);
  }

  // A file or folder of the board, by its name from there.
  std::string operator/(std::string_view name) const { return root + "/" + std::string(name); }

  // Runs kelday with the command line `given` and the two folders; its own
  // messages and the tools' console both come back.
  RunResult step(const std::vector<std::string>& given, const Clock& clock = {},
                 const RunOptions& base = {}) const;
  // A step that goes on while the test does something else.
  StartedRun start(const std::vector<std::string>& given, const Clock& clock = {}) const;
  // The options of a step at that clock.
  RunOptions options(const Clock& clock, RunOptions base = {}) const;

  // The tosser appends a toss of the sample day to its log...
  void append(const std::string& sample) const {
    write_file(log, read_file(log) + sample_log(sample));
  }
  // ... and its hook reports it.
  RunResult toss(const std::string& sample, const Clock& clock = {}) const {
    append(sample);
    return step({"after-toss", steps_ == Steps::kForTables ? "log/TOSS.LOG" : log}, clock);
  }
  RunResult event(const Clock& clock = {}, const std::vector<std::string>& options = {}) const;

  std::string bulletin(const std::string& name) const { return read_file(bulletins + "/" + name); }
  // The line of DAILY.ASC that sums the day, or "".
  std::string totals() const;
  std::string spool() const { return log + ".kelday"; }
  // The logs in the spool that wait to be reported.
  std::vector<std::string> waiting() const;
  // All the archive holds, in the order of the tosses.
  std::string archive() const;

  // The counts come from *.MSG bases, a folder msg/AREA for each area, of
  // the board at 2:201/329, as config/bases.cfg lists them.
  void add_bases(const std::vector<std::string>& areas) const;
  // Stores message `number` of an area's base, from the board itself or from
  // outside, as a file that has stood long enough to be whole.
  void store(const std::string& area, int number, bool own) const;

  std::string root, bulletins, config, logs, log;
  std::string path = tools_path();  // the PATH of the steps

 private:
  Board(const std::string& root, Steps steps, bool make) : steps_(steps) { place(root, make); }
  void place(const std::string& in, bool make);
  std::vector<std::string> args(const std::vector<std::string>& given) const;
  const Clock& clock_of(const Clock& given, const std::vector<std::string>& args) const;

  std::optional<TempDir> own_;  // none for a board in a folder of another's
  Steps steps_;
};

}  // namespace kel_test
