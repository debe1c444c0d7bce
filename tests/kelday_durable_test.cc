// What the daily routine has done when it exits 0 must outlast a power cut:
// a toss reported is never reported again, and a day summed is never summed
// again. The fault shim's trace of a sample day: every name that kelday or a
// tool changes must be followed by a sync of its folder before the program
// says it is done.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sample_day.h"
#include "tool_run.h"

using kel_test::entries;
using kel_test::escaped;
using kel_test::exists;
using kel_test::read_file;
using kel_test::RunOptions;
using kel_test::RunResult;
using kel_test::same_bytes;
using kel_test::TempDir;
using kel_test::write_file;

namespace {

using kel_test::kSampleDay;
using kel_test::sample_log;
using kel_test::tools_path;

// A step of the sample day at its clock: a toss of a sample log, or, with
// none, the daily event.
struct Step {
  const char* log;
  std::string clock;
};

// The shim's clock stands at one time (fault_shim.cc), so under the shim
// the day's steps are all at that time: three tosses, then the event.
const char kShimClock[] = "1992-03-05 09:05:03";
const Step kShimDay[] = {{kSampleDay[0], kShimClock}, {kSampleDay[1], kShimClock},
                         {kSampleDay[2], kShimClock}, {nullptr, kShimClock}};

std::string step_name(size_t i, const Step& s) {
  return "step " + std::to_string(i + 1) + " (" + (s.log ? "after-toss" : "daily-event") +
         " at " + s.clock + ")";
}

// A BBS in root, as kelday_run_test.cc's Bbs, run with options of the
// test's own.
struct Board {
  explicit Board(const std::string& in) {
    char real[4096];
    root = realpath(in.c_str(), real) ? real : in;
    bulletins = root + "/bbs";
    config = root + "/config";
    logs = root + "/log";
    log = logs + "/TOSS.LOG";
    for (const std::string& d : {bulletins, config, logs}) EXPECT_EQ(mkdir(d.c_str(), 0755), 0);
    for (const char* f : {"areas.cfg", "names.cfg"})
      write_file(config + "/" + f, read_file(SOURCE_DIR "/examples/" + std::string(f)));
  }
  // The step: the tosser's log written first, for a toss.
  RunResult step(const Step& s, RunOptions options) const {
    options.clock = s.clock;
    options.capture_stderr = true;
    options.env.push_back("PATH=" + tools_path());
    if (!s.log)
      return kel_test::run_tool(KELDAY_EXE, {"daily-event", bulletins, config}, root, options);
    write_file(log, read_file(log) + sample_log(s.log));
    return kel_test::run_tool(KELDAY_EXE, {"after-toss", bulletins, config, log}, root, options);
  }
  std::string spool() const { return log + ".kelday"; }
  // All the archive holds, in the order of the tosses.
  std::string archive() const {
    std::string all;
    const std::string a = spool() + "/archive";
    if (!exists(a)) return all;
    for (const auto& day : entries(a))
      for (const auto& toss : entries(a + "/" + day)) all += read_file(a + "/" + day + "/" + toss);
    return all;
  }

  std::string root, bulletins, config, logs, log;
};

// A call made, from the shim's trace (fault_shim.cc): its number, process,
// program, name and result, and the paths it was given (for a sync: the
// kind of file synced and its path).
struct Made {
  std::string number, pid, program, call, result;
  std::vector<std::string> paths;
};

struct Trace {
  explicit Trace(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream split(line);
      for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
      if (fields.size() >= 6 && fields[0] == "=")
        made.push_back({fields[1], fields[2], fields[3], fields[4], fields[5],
                        std::vector<std::string>(fields.begin() + 6, fields.end())});
      else if (fields.size() >= 4 && fields[0] == "!")
        uncounted.push_back(fields[2] + ": " + fields[3] +
                            (fields.size() > 4 ? " " + fields[4] : ""));
    }
  }
  std::vector<Made> made;
  std::vector<std::string> uncounted;
};

std::string folder_of(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

bool is_rename(const std::string& call) { return call.compare(0, 6, "rename") == 0; }
bool is_link(const std::string& call) { return call == "link" || call == "linkat"; }

// The folders whose names a call changed: both of a rename, the new name's
// of a link, and the one name's of the others.
std::vector<std::string> folders_changed(const Made& m) {
  static const char* const kOneName[] = {"unlink", "unlinkat", "rmdir", "mkdir", "mkdirat",
                                         "mkdtemp"};
  if (m.result != "0" || m.paths.empty()) return {};
  if (is_rename(m.call) && m.paths.size() == 2) {
    if (folder_of(m.paths[0]) == folder_of(m.paths[1])) return {folder_of(m.paths[0])};
    return {folder_of(m.paths[0]), folder_of(m.paths[1])};
  }
  if (is_link(m.call) && m.paths.size() == 2) return {folder_of(m.paths[1])};
  if (std::find(std::begin(kOneName), std::end(kOneName), m.call) != std::end(kOneName))
    return {folder_of(m.paths[0])};
  return {};
}

// Each change of a name under root that the run did not make last: a change
// must be followed by an fsync of a descriptor on its folder before the
// program that made it exits 0, and before the run ends. A folder removed
// takes its names with it.
std::vector<std::string> unsynced(const Trace& trace, const std::string& root) {
  struct Pending {
    std::string what, folder, pid;
  };
  std::vector<Pending> pending;
  std::vector<std::string> found;
  auto shown = [&](const std::string& path) {
    return path.compare(0, root.size(), root) == 0 ? path.substr(root.size() + (path != root))
                                                   : path;
  };
  auto settle = [&](auto&& settled, const std::string& why) {
    for (auto p = pending.begin(); p != pending.end();) {
      if (!settled(*p)) {
        ++p;
        continue;
      }
      if (!why.empty()) found.push_back(p->what + ": '" + shown(p->folder) + "' not synced " + why);
      p = pending.erase(p);
    }
  };
  for (const Made& m : trace.made) {
    if (m.call == "exit") {
      if (m.result == "0")
        settle([&](const Pending& p) { return p.pid == m.pid; },
               "before " + m.program + " exits 0");
      continue;
    }
    if (m.call == "fsync" && m.result == "0" && m.paths.size() == 2 && m.paths[0] == "folder") {
      settle([&](const Pending& p) { return p.folder == m.paths[1]; }, "");
      continue;
    }
    for (const std::string& folder : folders_changed(m)) {
      if (folder != root && folder.compare(0, root.size() + 1, root + "/") != 0) continue;
      std::string what = "call " + m.number + " of " + m.program + ", " + m.call + " '" +
                         shown(m.paths[0]) + "'";
      if (m.paths.size() == 2) what += " -> '" + shown(m.paths[1]) + "'";
      pending.push_back({what, folder, m.pid});
    }
    if ((m.call == "rmdir" || m.call == "unlinkat") && m.result == "0")
      settle([&](const Pending& p) { return p.folder == m.paths[0]; }, "");
  }
  settle([](const Pending&) { return true; }, "before the run ends");
  return found;
}

// Whether the run gave a name in folder, by a rename or a link: the move
// that the step is for, which the trace must show.
bool names_in(const Trace& trace, const std::string& folder) {
  return std::any_of(trace.made.begin(), trace.made.end(), [&](const Made& m) {
    return (is_rename(m.call) || is_link(m.call)) && m.result == "0" && m.paths.size() == 2 &&
           folder_of(m.paths[1]) == folder;
  });
}

// The shim's trace shows each call that a sync of a folder is for, and each
// sync, with what it gave; and notes the calls that pass its count.
TEST(FaultShim, TracesWhatDurabilityRestsOn) {
  KEL_NEEDS_SHIM();
  for (const char* renameat2 : {"", "EINVAL", "ENOSYS"}) {
    TempDir dir, aside;
    RunOptions options = kel_test::under_shim();
    options.env = {"KEL_TRACE=" + aside / "trace"};
    if (*renameat2) options.env.push_back(std::string("KEL_NO_RENAMEAT2=") + renameat2);
    const RunResult r = kel_test::run_tool(SHIM_PROBE_EXE, {}, dir.path, options);
    ASSERT_EQ(r.status, 0) << renameat2;
    const std::string gave = r.out.substr(0, r.out.find('\n'));
    if (*renameat2) {
      EXPECT_EQ(gave, renameat2);
    }
    char real[4096];
    ASSERT_TRUE(realpath(dir.path.c_str(), real));
    const std::string d = real;
    std::vector<std::string> expected = {
        "mkdir 0 " + d + "/a",
        "mkdirat 0 " + d + "/b",
        "mkdir EEXIST " + d + "/a",
        "fsync 0 file " + d + "/a/f",
        "renameat2 " + gave + " " + d + "/a/f " + d + "/b/f",
        "renameat 0 " + d + "/b/f " + d + "/a/g",
        "link 0 " + d + "/a/g " + d + "/b/g",
        "linkat 0 " + d + "/b/g " + d + "/b/h",
        "unlink 0 " + d + "/b/g",
        "unlinkat 0 " + d + "/b/h",
        "fsync 0 folder " + d + "/b",
        "fdatasync 0 folder " + d + "/a",
        "rmdir 0 " + d + "/b",
        "exit 0",
    };
    // The move that takes a refused renameat2's place.
    if (gave != "0") expected.insert(expected.begin() + 5, "rename 0 " + d + "/a/f " + d + "/b/f");
    const std::string text = read_file(aside / "trace");
    const Trace trace(text);
    std::vector<std::string> made;
    for (const Made& m : trace.made) {
      std::string line = m.call + " " + m.result;
      for (const auto& p : m.paths) line += " " + p;
      made.push_back(line);
      EXPECT_EQ(m.program, "shim_probe");
    }
    EXPECT_EQ(made, expected) << renameat2 << "\n" << text;
    EXPECT_EQ(trace.uncounted,
              (std::vector<std::string>{"shim_probe: symlink " + d + "/a/s",
                                        "shim_probe: truncate " + d + "/a/g",
                                        "shim_probe: remove " + d + "/a/s",
                                        "shim_probe: fopen " + d + "/a/w",
                                        "shim_probe: writev " + d + "/a/g",
                                        "shim_probe: syscall fsync"}))
        << text;
    // The folders' opens are counted calls, as the syncs they are for.
    for (const char* open : {"\nopen-folder b\n", "\nopenat-folder a\n"})
      EXPECT_NE(text.find(open), std::string::npos) << open << text;
  }
}

// Every name that the routine or a tool it runs changes in the BBS's folders
// is made last by an fsync of its folder before the program that changed it
// exits 0: the spool's moves, the archive's, the kept reports. renameat2
// refused, as a file system without RENAME_NOREPLACE or an older kernel
// does, the move that takes its place must be made last too. Nothing passes
// the shim's count.
TEST(KeldayDurable, DISABLED_EachNameChangedIsSyncedInItsFolderBeforeSuccess) {
  KEL_NEEDS_SHIM();
  if (!kel_test::have_fixed_clock()) GTEST_SKIP() << "the day's steps need a fixed clock";
  for (const char* renameat2 : {"", "EINVAL", "ENOSYS"}) {
    TempDir dir, traces;
    const Board board(dir.path);
    for (size_t i = 0; i < std::size(kShimDay); ++i) {
      const Step& step = kShimDay[i];
      const std::string where =
          step_name(i, step) +
          (*renameat2 ? std::string(", renameat2 refused with ") + renameat2 : "");
      const std::string trace_file = traces / ("trace" + std::to_string(i));
      RunOptions options = kel_test::under_shim();
      options.fixed_clock = true;
      options.env = {"KEL_TRACE=" + trace_file,
                     "KEL_SHARED_COUNT=" + traces / ("count" + std::to_string(i))};
      if (*renameat2) options.env.push_back(std::string("KEL_NO_RENAMEAT2=") + renameat2);
      const RunResult r = board.step(step, options);
      ASSERT_EQ(r.status, 0) << where << "\n" << escaped(r.err);
      const Trace trace(read_file(trace_file));
      EXPECT_TRUE(names_in(trace, step.log ? board.spool() : board.bulletins + "/days"))
          << where << ": the trace shows no move into the spool or the kept reports";
      std::string shown;
      for (const auto& line : unsynced(trace, board.root)) shown += "\n  " + line;
      EXPECT_TRUE(shown.empty()) << where << ": names changed without a sync of their folder:"
                                 << shown;
      EXPECT_EQ(trace.uncounted, std::vector<std::string>{}) << where;
    }
  }
}

}  // namespace
