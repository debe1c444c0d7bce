// What the daily routine has done when it exits 0 must outlast a power cut:
// a toss reported is never reported again, and a day summed is never summed
// again. Two checks of a sample day: the fault shim's trace, in which every
// name that kelday or a tool changes must be followed by a sync of its
// folder before the program says it is done; and, as root, the day on btrfs
// and on ext4 in images on loop devices, each image cut after every step to
// what a power cut leaves on the disk, and the routine run on from there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "board.h"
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
using kel_test::march;

// A step of the sample day at its clock: a toss of a sample log, or, with
// none, the daily event.
struct Step {
  const char* log;
  std::string clock;
};
const Step kDay[] = {
    {kSampleDay[0], march(5, "09:05:03")}, {kSampleDay[1], march(5, "13:30:00")},
    {kSampleDay[2], march(5, "21:15:00")}, {nullptr, march(6, "00:05:00")},
    {kSampleDay[0], march(6, "09:05:03")}, {kSampleDay[1], march(6, "13:30:00")},
    {nullptr, march(7, "00:05:00")},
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

// Writes all that was written on the file system of path to the disk, as
// the system's write-back does in time: the tosser's log that kelday is to
// take, and a board made anew. The whole file system, not the file and its
// folder: once btrfs has synced a folder, a name removed from it later makes
// the next sync commit everything, which would make good what kelday itself
// leaves unsynced.
void write_back(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(syncfs(fd), 0) << path;
  close(fd);
}

// A board of the sample day (board.h); with `bases`, its counts come from a
// *.MSG base, FIDONEWS, which gains two messages from outside and one of its
// own with each toss.
struct Board : kel_test::Board {
  Board(const std::string& in, bool bases = false)
      : kel_test::Board(in, kel_test::Steps::kInFull), bases(bases) {
    if (bases) add_bases({"FIDONEWS"});
  }
  // The step, after the tosser's log and messages are on the disk when they
  // are to be.
  RunResult step(const Step& s, const RunOptions& options, bool log_written_back = false) const {
    if (!s.log) return kel_test::Board::step({"daily-event"}, s.clock, options);
    append(s.log);
    if (bases) {
      ++tosses;
      for (int n = 1; n <= 3; ++n) store("FIDONEWS", tosses * 10 + n, n == 2);
    }
    if (log_written_back) write_back(log);
    return kel_test::Board::step({"after-toss", log}, s.clock, options);
  }

  bool bases;
  mutable int tosses = 0;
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
TEST(KeldayDurable, EachNameChangedIsSyncedInItsFolderBeforeSuccess) {
  if (!kel_test::have_fixed_clock()) GTEST_SKIP() << "the day's steps need a fixed clock";
  for (const char* renameat2 : {"", "EINVAL", "ENOSYS", "bases"}) {
    TempDir dir, traces;
    const bool bases = std::string(renameat2) == "bases";
    if (bases) renameat2 = "";
    const Board board(dir.path, bases);
    for (size_t i = 0; i < std::size(kShimDay); ++i) {
      const Step& step = kShimDay[i];
      const std::string where =
          step_name(i, step) + (bases ? ", counted from the bases" : "") +
          (*renameat2 ? std::string(", renameat2 refused with ") + renameat2 : "");
      const std::string trace_file = traces / ("trace" + std::to_string(i));
      RunOptions options = kel_test::under_shim();
      options.fixed_clock = true;
      // Under the shim's one time, in the zones that put the tosses on the
      // day before the event's (board.h).
      options.env = {"KEL_TRACE=" + trace_file,
                     "KEL_SHARED_COUNT=" + traces / ("count" + std::to_string(i)),
                     (step.log ? kel_test::kTossUnderShim : kel_test::kEventUnderShim).zone};
      if (*renameat2) options.env.push_back(std::string("KEL_NO_RENAMEAT2=") + renameat2);
      const RunResult r = board.step(step, options);
      ASSERT_EQ(r.status, 0) << where << "\n" << escaped(r.err);
      const Trace trace(read_file(trace_file));
      EXPECT_TRUE(names_in(trace, step.log ? board.spool() : board.bulletins + "/days"))
          << where << ": the trace shows no move into the spool or the kept reports";
      std::string shown;
      // kelday.work holds scratch files that no promise rests on: what a
      // stopped report needs of them, the next run makes again.
      for (const auto& line : unsynced(trace, board.root))
        if (line.find("'bbs/kelday.work' not synced") == std::string::npos) shown += "\n  " + line;
      EXPECT_TRUE(shown.empty()) << where << ": names changed without a sync of their folder:"
                                 << shown;
      EXPECT_EQ(trace.uncounted, std::vector<std::string>{}) << where;
    }
  }
}

// A program of the system's, where root's are; "" when there is none.
std::string system_program(const std::string& name) {
  for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const std::string path = std::string(folder) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// Runs a program of the system's; "" when it exits 0, else what it said.
std::string system_run(const std::string& name, const std::vector<std::string>& args,
                       std::string* out = nullptr) {
  const std::string program = system_program(name);
  if (program.empty()) return "no " + name;
  RunOptions options = kel_test::own_clock();
  options.capture_stderr = true;
  options.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  const RunResult r = kel_test::run_tool(program, args, "/", options);
  if (out) *out = r.out;
  if (r.status == 0) return "";
  std::string said = name;
  for (const auto& a : args) said += " " + a;
  return said + ": status " + std::to_string(r.status) + ": " + r.err + r.out;
}

// The machine's dirty pages held back far longer than the test, so that
// only what was synced reaches an image before it is cut; put back after.
class DirtyPagesHeld {
 public:
  DirtyPagesHeld() {
    for (const char* name : {"dirty_expire_centisecs", "dirty_writeback_centisecs"}) {
      const std::string path = std::string("/proc/sys/vm/") + name;
      const std::string was = read_file(path);
      if (was.empty()) {
        error = "cannot read " + path;
        return;
      }
      if (std::stol(was) >= kHour) continue;
      if (!put(path, std::to_string(kHour) + "\n") || std::stol(read_file(path)) != kHour) {
        error = "cannot hold dirty pages back: " + path + " cannot be set";
        return;
      }
      held_.push_back({path, was});
    }
  }
  ~DirtyPagesHeld() {
    for (const auto& [path, was] : held_) put(path, was);
  }
  DirtyPagesHeld(const DirtyPagesHeld&) = delete;
  DirtyPagesHeld& operator=(const DirtyPagesHeld&) = delete;
  std::string error;

 private:
  static constexpr long kHour = 360000;
  static bool put(const std::string& path, const std::string& value) {
    const int fd = open(path.c_str(), O_WRONLY);
    const bool ok = fd >= 0 && write(fd, value.data(), value.size()) == ssize_t(value.size());
    if (fd >= 0) close(fd);
    return ok;
  }
  std::vector<std::pair<std::string, std::string>> held_;
};

// A file system of its type in an image on a loop device, mounted with
// commits 300 s apart, so that nothing reaches the image meanwhile unless it
// is synced. A cut copies the image as it stands, which is what a power cut
// leaves on the disk, and mounts the copy in its place; a btrfs copy has the
// same file system id as the image it was taken from, so the image is
// unmounted first. Nothing stays mounted or attached when it goes.
class CutDisk {
 public:
  explicit CutDisk(const std::string& type) : type_(type) {
    images_[0] = dir_ / "image0";
    images_[1] = dir_ / "image1";
    mount_point = dir_ / "mnt";
    const int fd = open(images_[0].c_str(), O_WRONLY | O_CREAT, 0600);
    const bool sized = fd >= 0 && ftruncate(fd, 128 << 20) == 0;
    if (fd >= 0) close(fd);
    if (!sized || mkdir(mount_point.c_str(), 0755) != 0) {
      error = "cannot make the image";
      return;
    }
    error = system_run("mkfs." + type, {type == "btrfs" ? "-f" : "-F", "-q", images_[0]});
    if (error.empty()) error = attach_and_mount(images_[0]);
  }
  ~CutDisk() { unmount_and_detach(); }
  CutDisk(const CutDisk&) = delete;
  CutDisk& operator=(const CutDisk&) = delete;

  // "" or what failed.
  std::string cut() {
    const std::string& from = images_[current_];
    const std::string& to = images_[1 - current_];
    std::string failed = system_run("cp", {"--sparse=always", from, to});
    if (!failed.empty()) return failed;
    failed = unmount_and_detach();
    if (!failed.empty()) return failed;
    current_ = 1 - current_;
    return attach_and_mount(to);
  }

  std::string mount_point, error;

 private:
  std::string attach_and_mount(const std::string& image) {
    std::string out;
    std::string failed = system_run("losetup", {"--find", "--show", image}, &out);
    if (!failed.empty()) return failed;
    loop_ = out.substr(0, out.find('\n'));
    failed = system_run("mount", {"-t", type_, "-o", "commit=300", loop_, mount_point});
    mounted_ = failed.empty();
    return failed;
  }
  std::string unmount_and_detach() {
    std::string failed;
    if (mounted_) {
      failed = system_run("umount", {mount_point});
      // A mount still busy goes when its last user does.
      if (!failed.empty()) system_run("umount", {"-l", mount_point});
      mounted_ = false;
    }
    // A device still in use is detached when it is released.
    if (!loop_.empty()) failed += system_run("losetup", {"-d", loop_});
    loop_.clear();
    return failed;
  }

  TempDir dir_;  // removed once the destructor has unmounted and detached
  std::string type_, images_[2], loop_;
  int current_ = 0;
  bool mounted_ = false;
};

// Each section of a toss report, in its order: its time, and how many
// messages its area lines count.
std::vector<std::string> tally(const std::string& report) {
  std::vector<std::string> sections;
  const std::string mark = "[KEL-TOS] ";
  for (size_t at = report.find(mark); at != std::string::npos;) {
    const size_t next = report.find(mark, at + 1);
    const std::string section = report.substr(at, next - at);
    long messages = 0;
    // "(2 message(s) tossed)": the count is the number behind a parenthesis.
    for (size_t p = section.find('('); p != std::string::npos; p = section.find('(', p + 1))
      messages += atol(section.c_str() + p + 1);
    sections.push_back(section.substr(mark.size(), 24) + ": " + std::to_string(messages));
    at = next;
  }
  return sections;
}

std::string listed(const std::vector<std::string>& items) {
  std::string s;
  for (const auto& i : items) s += (s.empty() ? "" : ", ") + i;
  return "[" + s + "]";
}

// The sample day on btrfs and on ext4, cut to what was synced after every
// step that exits 0, and run on from the cut: each toss shows once in its
// day's kept report and once in the archive, and each day is kept and
// summed once, as a day without a cut has them.
TEST(KeldayPowerCut, EachTossAndDayOnceAfterACutAtEveryStep) {
  if (geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
  if (!kel_test::have_fixed_clock()) GTEST_SKIP() << "the day's steps need a fixed clock";
  if (!exists("/dev/loop-control")) GTEST_SKIP() << "no loop devices here (/dev/loop-control)";
  for (const char* program : {"losetup", "mount", "umount", "cp"})
    if (system_program(program).empty()) GTEST_SKIP() << "no " << program;
  const DirtyPagesHeld held;
  if (!held.error.empty()) GTEST_SKIP() << held.error;
  std::vector<std::string> skipped;
  for (const bool bases : {false, true}) {
  TempDir plain;
  const Board whole(plain.path, bases);
  for (const Step& step : kDay) ASSERT_EQ(whole.step(step, {}).status, 0) << step.clock;
  const std::vector<std::string> days = entries(whole.bulletins + "/days");
  ASSERT_EQ(days.size(), 4u) << listed(days);
  // The first toss marks the bases; the next ones count from them.
  if (bases) {
    ASSERT_NE(read_file(whole.bulletins + "/days/" + days[1]).find("FIDONEWS        (2 message"),
              std::string::npos);
  }
  for (const std::string type : {"btrfs", "ext4"}) {
    if (system_program("mkfs." + type).empty()) {
      skipped.push_back("no mkfs." + type);
      continue;
    }
    CutDisk disk(type);
    if (!disk.error.empty()) {
      skipped.push_back(type + ": " + disk.error);
      continue;
    }
    // The cut keeps what was synced and loses what was not.
    const Board board(disk.mount_point, bases);
    write_file(disk.mount_point + "/synced", "synced");
    write_back(disk.mount_point);
    write_file(disk.mount_point + "/unsynced", "unsynced");
    const std::string first = disk.cut();
    ASSERT_EQ(first, "") << type;
    ASSERT_TRUE(exists(disk.mount_point + "/synced")) << type << ": the cut lost a synced file";
    if (exists(disk.mount_point + "/unsynced")) {
      skipped.push_back(type + ": a file never synced outlasts the cut; it is no power cut here");
      continue;
    }
    bool ran = true;
    for (size_t i = 0; i < std::size(kDay) && ran; ++i) {
      const std::string where = type + ", " + step_name(i, kDay[i]);
      const RunResult r = board.step(kDay[i], {}, true);
      EXPECT_EQ(r.status, 0) << where << "\n" << escaped(r.err);
      const std::string cut = r.status == 0 ? disk.cut() : "";
      EXPECT_EQ(cut, "") << where;
      ran = r.status == 0 && cut.empty();
    }
    if (!ran) continue;
    EXPECT_EQ(entries(board.bulletins + "/days"), days) << type;
    for (const std::string& day : {days[1], days[3]}) {
      const std::string kept = read_file(board.bulletins + "/days/" + day);
      const std::string expected = read_file(whole.bulletins + "/days/" + day);
      EXPECT_EQ(tally(kept), tally(expected))
          << type << ": days/" << day << " counts " << listed(tally(kept))
          << " where the day without a cut counts " << listed(tally(expected));
      EXPECT_TRUE(same_bytes(expected, kept)) << type << ": days/" << day;
    }
    for (const char* daily : {"DAILY.ASC", "DAILY.ANS"})
      EXPECT_TRUE(same_bytes(read_file(whole.bulletins + "/" + daily),
                             read_file(board.bulletins + "/" + daily)))
          << type << ": " << daily;
    EXPECT_TRUE(same_bytes(whole.archive(), board.archive())) << type << ": the archive";
  }
  }
  if (!skipped.empty()) GTEST_SKIP() << listed(skipped);
}

}  // namespace
