// The folder of a keltos or a kelsum run, shared by their run, safety and
// kill tests: the run's input (a tosser's log, or a toss report), its area
// list and its two bulletins, each under the name the run's arguments give.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tool_run.h"

namespace kel_test {

// Bulletins by name; one that is not there is absent, not empty, so that a
// run that must leave a missing bulletin missing is checked too.
using Files = std::map<std::string, std::string>;

// The names of a run's files and the tool that it runs.
struct BulletinRun {
  std::string tool;  // as quick_lock names it
  std::string exe;
  std::string input, ansi, ascii, areas;

  std::vector<std::string> args() const { return {input, ansi, ascii, areas}; }
  std::vector<std::string> bulletin_names() const { return {ansi, ascii}; }

  // Writes the input, the area list and the old bulletins into dir.
  void set_up(const TempDir& dir, std::string_view input_bytes, std::string_view areas_bytes,
              const Files& old = {}) const {
    write_file(dir / input, input_bytes);
    write_file(dir / areas, areas_bytes);
    for (const auto& [name, bytes] : old) write_file(dir / name, bytes);
  }

  Files bulletins(const TempDir& dir) const {
    Files files;
    for (const std::string& name : bulletin_names())
      if (exists(dir / name)) files[name] = read_file(dir / name);
    return files;
  }

  RunResult run_in(const TempDir& dir, const RunOptions& options = {}) const {
    return run_tool(exe, args(), dir.path, options);
  }

  // Runs under the fault shim, each in a folder of its own set up as given.
  FaultTable fault_table(std::string input_bytes, std::string areas_bytes,
                         Files old = {}) const {
    return FaultTable(exe, args(),
                      [run = *this, input = std::move(input_bytes),
                       areas = std::move(areas_bytes), old = std::move(old)](const TempDir& dir) {
                        run.set_up(dir, input, areas, old);
                      });
  }
};

inline const BulletinRun kKeltosRun = {"keltos", KELTOS_EXE, "toss.log", "out.ans", "out.asc",
                                       "areas.cfg"};
inline const BulletinRun kKelsumRun = {"kelsum", KELSUM_EXE, "toss.asc", "day.ans", "day.asc",
                                       "names.cfg"};

// A SAUCE record behind the Ctrl-Z that ends a drawing's text; viewers read
// it from the end of the file, so it must stay last.
inline const std::string kSauce = "\x1ASAUCE00" + std::string(121, 'S');

// A folder of its own for such runs, set up when it is made.
struct BulletinFolder : ToolFolder {
  BulletinFolder(const BulletinRun& run, std::string_view input, std::string_view areas,
                 const Files& old = {})
      : ToolFolder(run.exe, run.args(), {}), layout(run) {
    run.set_up(dir, input, areas, old);
  }
  Files bulletins() const { return layout.bulletins(dir); }
  std::string ans() const { return read(layout.ansi); }
  std::string asc() const { return read(layout.ascii); }
  // Runs the tool with a lock wait of one second instead of a minute.
  void wait_for_locks_briefly() {
    exe = QUICK_LOCK_EXE;
    args.insert(args.begin(), layout.tool);
  }

  BulletinRun layout;
};

}  // namespace kel_test
