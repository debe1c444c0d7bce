// What the daily routine has done when it exits 0 must outlast a power cut:
// a toss reported is never reported again, and a day summed is never summed
// again. What that rests on, as the fault shim traces it.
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

}  // namespace
