// Helpers for tests that run the real binaries and compare bytes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kel_test {

// What a run of a tool printed and the status it exited with.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;  // standard error, when it is captured
};

// The frozen clock of fixed-clock runs: Thursday 5 March 1992, 09:05:03 UTC.
inline constexpr char kFixedStamp[] = "Thu Mar 05 09:05:03 1992";

// How a tool is run. With a fixed clock the tool sees kFixedStamp; when
// stdout_path is given, standard output goes there instead of out. A file
// size limit makes every write past that size fail, like a full disk.
struct RunOptions {
  bool fixed_clock = true;
  std::string clock = "1992-03-05 09:05:03";  // what a fixed clock shows
  std::string stdout_path;
  long file_size_limit = 0;
  long address_space_limit = 0;    // bytes of memory the run may map, as ulimit -v
  std::vector<std::string> env;    // added to the environment; PATH and TZ
                                   // given here take the place of the usual
  std::vector<std::string> preload;  // libraries preloaded in front
  int uid = -1;                    // run as this user (needs root)
  std::string stdin_path;          // standard input comes from this file
  bool capture_stderr = false;     // standard error goes to err, not ours
  bool own_group = false;          // the run leads a process group of its own
};

// Runs exe with args in dir.
RunResult run_tool(const std::string& exe, const std::vector<std::string>& args,
                   const std::string& dir, const RunOptions& options = {});

// Options of a run on the machine's own clock, for a run whose output holds
// no time.
RunOptions own_clock();



// A run that goes on while the test does something else.
struct StartedRun {
  int pid = -1;
  int out_fd = -1;  // its standard output
  int err_fd = -1;  // its standard error, when it is captured
  std::string clock;  // the shared state of its faked clock, made for it
};
StartedRun start_tool(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& dir, const RunOptions& options = {});
// Waits for the run's end. A run ended by a signal has status 128 + signal.
RunResult finish_tool(StartedRun run);

// Removes what a faked clock left of a run that has ended, killed or not.
void forget_clock(const StartedRun& run);

struct TempDir;

// Options that preload the fault shim (fault_shim.cc), whose own clock
// stands at the fixed time.
RunOptions under_shim();

// What the fault shim does at one counted call of a run.
enum class AtCall {
  kFail,            // that call fails
  kFailFromThere,   // that call and every one after it fail
  kKill,            // a kill -9 just before it
  kCut,             // a write cut at a page boundary, then a kill -9
  kFailAllocation,  // the n-th large allocation fails, instead of a call
};

// Runs of a tool under the fault shim: one complete run counts its calls
// (or its large allocations), and then one run for each of them gets its
// fault there. Each run has a folder of its own, made by set_up.
struct FaultTable {
  FaultTable(std::string exe, std::vector<std::string> args,
             std::function<void(const TempDir&)> set_up, std::vector<std::string> env = {})
      : exe(std::move(exe)), args(std::move(args)), set_up(std::move(set_up)),
        env(std::move(env)) {}

  std::string exe;
  std::vector<std::string> args;
  std::function<void(const TempDir&)> set_up;
  std::vector<std::string> env;  // for every run

  // How many calls a complete run makes; the test fails when it fails.
  int count(AtCall at) const;
  // The counted calls of a complete run, in order: each as its name and the
  // file it was made on, such as "fsync /tmp/kel-x/day.ans", with the run's folder
  // written as "DIR".
  std::vector<std::string> trace() const;
  // Runs the table: check gets where the fault was (for messages), the
  // number of the call, the run's result and its folder. Returns the number
  // of calls.
  int run(AtCall at, const std::function<void(const std::string& where, int n,
                                              const RunResult& result,
                                              const TempDir& dir)>& check) const;
};

// Runs exe in dir under the shim, stopped in front of every counted call;
// look gets the number of the call at each stop, before the run goes on.
RunResult run_paused(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& dir, const std::function<void(int n)>& look,
                     const RunOptions& options = under_shim());

// A copy of exe in bin that the user uid can run, wherever the build is
// (the build's folder may be private, as a clone in root's home is); ""
// when that user cannot reach bin either.
std::string tool_for_user(const TempDir& bin, const std::string& exe, int uid);

// Names of the entries of a directory, sorted.
std::vector<std::string> entries(const std::string& dir);

// Whether runs can be given a fixed clock on this machine.
bool have_fixed_clock();

// Why files in the system's temporary folder cannot be given extended user
// attributes here, or "".
std::string why_no_user_attributes();

// Bytes shown with CR, LF, ESC, Ctrl-Z and other controls and high bytes
// escaped, so that a mismatch can be read.
std::string escaped(std::string_view bytes);

// What a reader of DOS text sees of a file: everything before the first
// Ctrl-Z.
inline std::string seen(const std::string& bytes) { return bytes.substr(0, bytes.find('\x1A')); }

// Compares bytes exactly; on a mismatch shows both escaped and where they
// part.
::testing::AssertionResult same_bytes(std::string_view expected,
                                      std::string_view actual);

// Whether actual ends with suffix; on a mismatch shows actual escaped.
::testing::AssertionResult ends_with(std::string_view suffix, std::string_view actual);

// The two bar texts of a title block split off the front of a bulletin, and
// what follows them.
struct TitleBlock {
  std::string text1, text2, rest;
};

// Splits an ANSI title block with bars of the given widths, checking its
// colour sequences and that bar 1 has no line end.
TitleBlock split_ansi_title(const std::string& file, size_t width1, size_t width2);

// Splits an ASCII title block with lines of the given widths.
TitleBlock split_ascii_title(const std::string& file, size_t width1, size_t width2);

// Where the bars of a title block hold the tool's name and their dividers.
struct TitleColumns {
  std::string_view start;     // bar 1 from its first column: name and version
  size_t divider1, divider2;  // the divider's first column in each bar, from 0
  std::string_view divider;
};

// Split a title block as above and check its columns.
TitleBlock check_ansi_title(const std::string& file, size_t width1, size_t width2,
                            const TitleColumns& columns);
TitleBlock check_ascii_title(const std::string& file, size_t width1, size_t width2,
                             const TitleColumns& columns);

// Area lines by their name field, given as the bulletins show it (15
// columns), and their count.
using Areas = std::vector<std::pair<std::string, long long>>;

// The lines of areas as the ASCII bulletins and the console show them:
// "\xFE NAME (COUNT WHAT)" with CR LF.
std::string plain_area_lines(const Areas& areas, std::string_view what);

// The lines a report gives for these counts by tag, in the order of the
// area list: each name cut to 15 columns, the areas without mail left out.
std::string area_lines_of(const std::map<std::string, long>& counts,
                          const std::vector<std::string>& order, std::string_view what);

// The lines of a console or a bulletin that begin with the bullet, as they
// stand.
std::string lines_with_bullet(const std::string& text);

// The same lines in an ANSI bulletin: a white bullet, a bright yellow name
// and the count in count_colour.
std::string ansi_area_lines(const Areas& areas, std::string_view what,
                            std::string_view count_colour);

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);
bool exists(const std::string& path);
// Where PATH finds a program, or "".
std::string find_in_path(const char* program);

// Sets when a file's bytes last changed, in seconds since 1970; false
// where it cannot.
bool set_modified(const std::string& path, int64_t seconds);

// Where a tosser's configuration can name the folders of a test: the
// system's temporary folder, unless its path holds a byte but letters,
// digits and "/._-" (fidoconfig takes a path up to its first blank) or is so
// long that crashmail's 79 bytes of a path would not hold a base in it;
// /tmp then.
std::string tosser_temp_root();

// A fresh directory that is removed with everything in it.
struct TempDir {
  // In the system's temporary folder, or in `in`.
  explicit TempDir(const std::string& in = "");
  ~TempDir();
  // A copy would remove the folder while the first still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&& other) noexcept : path(std::move(other.path)) { other.path.clear(); }
  std::string operator/(std::string_view name) const;
  std::string path;
};

// A folder for runs of a tool: its input files, written when it is made, and
// the arguments and options of its runs.
struct ToolFolder {
  ToolFolder(std::string exe, std::vector<std::string> args,
             std::initializer_list<std::pair<std::string_view, std::string_view>> files);
  RunResult run() const { return run_tool(exe, args, dir.path, options); }
  std::string read(std::string_view name) const { return read_file(dir / name); }
  TempDir dir;
  std::string exe;
  std::vector<std::string> args;
  RunOptions options;
};

}  // namespace kel_test
