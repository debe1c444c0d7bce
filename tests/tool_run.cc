#include "tool_run.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/time.h>
#include <grp.h>
#include <poll.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>
#include <csignal>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kel_test {

namespace {

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The name of a library to preload, which the loader splits at blanks and
// colons: a library in a folder whose name holds one, as a clone in "my
// bbs" is, is given through a link in a folder of the tests' own.
std::string preloadable(const std::string& lib) {
  if (lib.find_first_of(" :") == std::string::npos) return lib;
  static TempDir links("/tmp");
  const std::string link = links / std::to_string(std::hash<std::string>()(lib));
  if (!exists(link) && symlink(lib.c_str(), link.c_str()) != 0) return lib;
  return link;
}

// A faked clock keeps its state in a semaphore and in shared memory, which
// a run makes at its start and removes at its end, and which the programs
// it starts share with it. A run that is killed leaves them, and one killed
// while it makes the semaphore leaves its temporary file under a name made
// up at random; so each run is given a pair made here, which the run only
// opens, and which goes when the run has ended, or at the latest with the
// tests.
struct Clocks {
  std::set<std::string> names;
  ~Clocks() {
    for (const auto& name : names) {
      sem_unlink(name.c_str());
      shm_unlink(name.c_str());
    }
  }
};
Clocks& clocks() {
  static Clocks all;
  return all;
}

// The name of a new pair, or "" when none can be made, and the run makes
// its own.
std::string new_clock() {
  static long made = 0;
  // test.sh names its suite, so that it looks for what this suite left and
  // not at what another suite on the machine holds meanwhile.
  const char* suite = getenv("KEL_SUITE");
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = "/kel-clock-" + std::string(suite ? suite : "x") + "-" +
                             std::to_string(getpid()) + "-" + std::to_string(++made);
    sem_t* sem = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 1);
    if (sem == SEM_FAILED) {
      if (errno == EEXIST) continue;
      return "";
    }
    sem_close(sem);
    const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    // Room for the clock's shared state, a count of its calls, and more.
    const bool sized = fd >= 0 && ftruncate(fd, 4096) == 0;
    if (fd >= 0) close(fd);
    if (!sized) {
      sem_unlink(name.c_str());
      if (fd >= 0) shm_unlink(name.c_str());
      return "";
    }
    clocks().names.insert(name);
    return name;
  }
  return "";
}

}  // namespace

bool have_fixed_clock() { return FAKETIME_LIB[0] != '\0'; }

std::string why_no_user_attributes() {
  TempDir probe;
  write_file(probe / "f", "");
  if (setxattr((probe / "f").c_str(), "user.kel", "1", 1, 0) == 0) return "";
  return "the file system of " + probe.path + " has no user attributes";
}

StartedRun start_tool(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& dir, const RunOptions& options) {
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  // In a sanitizer build a report must not pass for the tools' own status 1,
  // and preloaded libraries come in front of the sanitizer runtime.
  std::vector<std::string> env = {
      "ASAN_OPTIONS=exitcode=86:verify_asan_link_order=0:detect_leaks=1",
      "UBSAN_OPTIONS=exitcode=87:halt_on_error=1:print_stacktrace=1"};
  auto given = [&](const char* key) {
    for (const auto& e : options.env)
      if (e.compare(0, strlen(key), key) == 0) return true;
    return false;
  };
  if (!given("PATH=")) env.push_back("PATH=/usr/bin:/bin");
  if (!given("TZ=")) env.push_back("TZ=UTC");
  std::string preload;
  for (const auto& lib : options.preload)
    preload += (preload.empty() ? "" : ":") + preloadable(lib);
  std::string clock;
  if (options.fixed_clock && have_fixed_clock()) {
    preload += (preload.empty() ? "" : ":") + std::string(FAKETIME_LIB);
    env.push_back("FAKETIME=" + options.clock);
    env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
    // A run as another user could not open a pair of ours; it is never
    // killed, and removes its own.
    if (options.uid < 0) clock = new_clock();
    if (!clock.empty()) env.push_back("FAKETIME_SHARED=" + clock + " " + clock);
  }
  if (!preload.empty()) env.push_back("LD_PRELOAD=" + preload);
  env.insert(env.end(), options.env.begin(), options.env.end());
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {-1, -1, -1, clock};
  int err_fds[2] = {-1, -1};
  if (options.capture_stderr && pipe(err_fds) != 0) return {-1, -1, -1, clock};
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (options.own_group) setpgid(0, 0);
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (options.file_size_limit > 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                             static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.address_space_limit > 0) {
      struct rlimit limit = {static_cast<rlim_t>(options.address_space_limit),
                             static_cast<rlim_t>(options.address_space_limit)};
      setrlimit(RLIMIT_AS, &limit);
    }
    int out = pipe_fds[1];
    if (!options.stdout_path.empty()) out = open(options.stdout_path.c_str(), O_WRONLY);
    dup2(out, 1);
    close(pipe_fds[0]);
    if (!options.stdin_path.empty()) {
      int in = open(options.stdin_path.c_str(), O_RDONLY);
      if (in < 0 || dup2(in, 0) < 0) _exit(125);
    }
    if (options.capture_stderr) {
      dup2(err_fds[1], 2);
      close(err_fds[0]);
    }
    // Without setgroups the run keeps the groups of the root that started it
    // (a login shell or sudo gives root group 0), and may then do what the
    // user may not.
    if (options.uid >= 0 &&
        (setgroups(0, nullptr) != 0 || setgid(options.uid) != 0 || setuid(options.uid) != 0))
      _exit(126);
    auto a = c_strings(argv);
    auto e = c_strings(env);
    execve(exe.c_str(), a.data(), e.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  if (options.capture_stderr) close(err_fds[1]);
  return {pid, pipe_fds[0], err_fds[0], clock};
}

RunResult finish_tool(StartedRun run) {
  RunResult result;
  char chunk[65536];
  ssize_t got;
  // Both pipes are read as they fill, so that neither blocks the tool.
  while (run.err_fd >= 0) {
    struct pollfd fds[2];
    int* owners[2];
    int n = 0;
    for (int* fd : {&run.out_fd, &run.err_fd}) {
      if (*fd < 0) continue;
      fds[n] = {*fd, POLLIN, 0};
      owners[n++] = fd;
    }
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      got = read(*owners[i], chunk, sizeof chunk);
      if (got > 0) {
        (owners[i] == &run.err_fd ? result.err : result.out).append(chunk, got);
      } else {
        close(*owners[i]);
        *owners[i] = -1;
      }
    }
  }
  if (run.out_fd >= 0) {
    while ((got = read(run.out_fd, chunk, sizeof chunk)) > 0)
      result.out.append(chunk, got);
    close(run.out_fd);
  }
  int status = 0;
  waitpid(run.pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  forget_clock(run);
  return result;
}

void forget_clock(const StartedRun& run) {
  if (!run.clock.empty()) {
    sem_unlink(run.clock.c_str());
    shm_unlink(run.clock.c_str());
    clocks().names.erase(run.clock);
    return;
  }
  // A run that made its own named them by its process.
  if (run.pid <= 0) return;
  const std::string id = std::to_string(run.pid);
  shm_unlink(("/faketime_shm_" + id).c_str());
  sem_unlink(("/faketime_sem_" + id).c_str());
}

RunResult run_tool(const std::string& exe, const std::vector<std::string>& args,
                   const std::string& dir, const RunOptions& options) {
  return finish_tool(start_tool(exe, args, dir, options));
}

RunOptions own_clock() {
  RunOptions options;
  options.fixed_clock = false;
  return options;
}

RunOptions under_shim() {
  RunOptions options;
  options.fixed_clock = false;
  options.preload = {FAULT_SHIM};
  return options;
}

namespace {

const char* variable_of(AtCall at) {
  switch (at) {
    case AtCall::kFail: return "KEL_FAULT_AT";
    case AtCall::kFailFromThere: return "KEL_FAULT_FROM";
    case AtCall::kKill: return "KEL_KILL_AT";
    case AtCall::kCut: return "KEL_CUT_AT";
    case AtCall::kFailAllocation: return "KEL_FAULT_ALLOC_AT";
  }
  return "";
}

}  // namespace

int FaultTable::count(AtCall at) const {
  TempDir dir, counts;  // the count goes where no run looks
  set_up(dir);
  RunOptions counting = under_shim();
  counting.env = env;
  counting.env.push_back(std::string(at == AtCall::kFailAllocation ? "KEL_FAULT_ALLOCS"
                                                                   : "KEL_FAULT_CALLS") +
                         "=" + counts / "count");
  RunResult r = run_tool(exe, args, dir.path, counting);
  EXPECT_EQ(r.status, 0) << "the complete run fails:\n" << escaped(r.out);
  const std::string n = read_file(counts / "count");
  return n.empty() ? 0 : std::stoi(n);
}

std::vector<std::string> FaultTable::trace() const {
  TempDir dir, traces;
  set_up(dir);
  RunOptions tracing = under_shim();
  tracing.env = env;
  tracing.env.push_back("KEL_TRACE=" + traces / "trace");
  RunResult r = run_tool(exe, args, dir.path, tracing);
  EXPECT_EQ(r.status, 0) << "the complete run fails:\n" << escaped(r.out);
  // The folder as the system names it, links resolved.
  char real[4096];
  const std::string folder = realpath(dir.path.c_str(), real) ? real : dir.path;
  std::vector<std::string> calls;
  std::istringstream lines(read_file(traces / "trace"));
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 5, "open ") == 0) continue;  // not a counted call
    // What a call did, and calls that are not counted, for a check of
    // durability.
    if (line.compare(0, 2, "=\t") == 0 || line.compare(0, 2, "!\t") == 0) continue;
    for (size_t at; (at = line.find(folder)) != std::string::npos;)
      line.replace(at, folder.size(), "DIR");
    // A new file's name is made up at random.
    if (size_t at = line.find(".kel-"); at != std::string::npos && line.size() >= at + 11)
      line.replace(at + 5, 6, "XXXXXX");
    calls.push_back(line);
  }
  return calls;
}

int FaultTable::run(AtCall at, const std::function<void(const std::string&, int,
                                                         const RunResult&,
                                                         const TempDir&)>& check) const {
  const int calls = count(at);
  EXPECT_GT(calls, 3) << "the shim sees the tool's calls";
  for (int n = 1; n <= calls; ++n) {
    TempDir dir;
    set_up(dir);
    RunOptions options = under_shim();
    options.env = env;
    options.env.push_back(std::string(variable_of(at)) + "=" + std::to_string(n));
    options.capture_stderr = true;  // what a failing run says is the check's to judge
    const RunResult r = run_tool(exe, args, dir.path, options);
    check(std::string(variable_of(at)) + "=" + std::to_string(n), n, r, dir);
  }
  return calls;
}

RunResult run_paused(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& dir, const std::function<void(int n)>& look,
                     const RunOptions& options) {
  // The console goes to a file, which never makes the run wait as a full
  // pipe would while the test is looking.
  TempDir console;
  RunOptions paused = options;
  paused.env.push_back("KEL_PAUSE=1");
  paused.stdout_path = console / "out";
  write_file(paused.stdout_path, "");
  StartedRun run = start_tool(exe, args, dir, paused);
  close(run.out_fd);
  RunResult result;
  for (int n = 0;;) {
    int status = 0;
    if (waitpid(run.pid, &status, WUNTRACED) != run.pid) break;
    if (WIFSTOPPED(status)) {
      look(++n);
      kill(run.pid, SIGCONT);
      continue;
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    break;
  }
  forget_clock(run);
  result.out = read_file(paused.stdout_path);
  return result;
}

std::string tool_for_user(const TempDir& bin, const std::string& exe, int uid) {
  const std::string copy = bin / std::filesystem::path(exe).filename().string();
  std::filesystem::copy_file(exe, copy, std::filesystem::copy_options::overwrite_existing);
  if (chmod(copy.c_str(), 0755) != 0 || chmod(bin.path.c_str(), 0755) != 0) return "";
  // Asked in a child that becomes the user.
  pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
    _exit(access(copy.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? copy : "";
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string escaped(std::string_view bytes) {
  std::string out;
  char hex[8];
  for (unsigned char c : bytes) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n\n"; break;  // keep lines readable
      case '\x1b': out += "\\e"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

::testing::AssertionResult same_bytes(std::string_view expected,
                                      std::string_view actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
    ++at;
  return ::testing::AssertionFailure()
         << "bytes differ at offset " << at << " (expected " << expected.size()
         << " bytes, got " << actual.size() << ")\n--- expected:\n"
         << escaped(expected) << "\n--- actual:\n"
         << escaped(actual) << "\n--- expected from there:\n"
         << escaped(expected.substr(at, 80)) << "\n--- actual from there:\n"
         << escaped(actual.substr(std::min(at, actual.size()), 80));
}

::testing::AssertionResult ends_with(std::string_view suffix, std::string_view actual) {
  if (actual.size() >= suffix.size() &&
      actual.substr(actual.size() - suffix.size()) == suffix)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "does not end with\n"
                                       << escaped(suffix) << "\n--- actual:\n"
                                       << escaped(actual);
}

TitleBlock split_ansi_title(const std::string& file, size_t width1, size_t width2) {
  const std::string head = "\x1b[2J\x1b[0;0;46;31m";
  const std::string mid = "\x1b[0m\x1b[0;0;46;31m";
  const std::string tail = "\x1b[0;0;40;40m\r\n";
  TitleBlock t;
  EXPECT_TRUE(same_bytes(head, file.substr(0, head.size())));
  t.text1 = file.substr(head.size(), width1);
  size_t at = head.size() + width1;
  EXPECT_TRUE(same_bytes(mid, file.substr(at, mid.size()))) << "bar 1 is " << width1;
  at += mid.size();
  t.text2 = file.substr(at, width2);
  at += width2;
  EXPECT_TRUE(same_bytes(tail, file.substr(at, tail.size()))) << "bar 2 is " << width2;
  t.rest = file.substr(std::min(file.size(), at + tail.size()));
  EXPECT_EQ((t.text1 + t.text2).find_first_of("(\r\n\x1b"), std::string::npos)
      << "no line end, escape or parenthesis in the bars";
  return t;
}

TitleBlock split_ascii_title(const std::string& file, size_t width1, size_t width2) {
  TitleBlock t;
  size_t first = file.find("\r\n");
  EXPECT_EQ(first, width1);
  size_t second = file.find("\r\n", first + 2);
  EXPECT_EQ(second, width1 + 2 + width2);
  t.text1 = file.substr(0, first);
  t.text2 = file.substr(first + 2, width2);
  t.rest = file.substr(std::min(file.size(), second + 2));
  EXPECT_EQ((t.text1 + t.text2).find_first_of("(\x1b"), std::string::npos);
  return t;
}

namespace {

void check_columns(const TitleBlock& t, const TitleColumns& c) {
  EXPECT_EQ(t.text1.substr(0, c.start.size()), c.start);
  EXPECT_EQ(t.text1.substr(c.divider1, c.divider.size()), c.divider) << "bar 1";
  EXPECT_EQ(t.text2.substr(c.divider2, c.divider.size()), c.divider) << "bar 2";
}

}  // namespace

TitleBlock check_ansi_title(const std::string& file, size_t width1, size_t width2,
                            const TitleColumns& columns) {
  TitleBlock t = split_ansi_title(file, width1, width2);
  check_columns(t, columns);
  return t;
}

TitleBlock check_ascii_title(const std::string& file, size_t width1, size_t width2,
                             const TitleColumns& columns) {
  TitleBlock t = split_ascii_title(file, width1, width2);
  check_columns(t, columns);
  return t;
}

std::string plain_area_lines(const Areas& areas, std::string_view what) {
  std::string s;
  for (const auto& [name, n] : areas)
    s += "\xFE " + name + " (" + std::to_string(n) + " " + std::string(what) + ")\r\n";
  return s;
}

std::string area_lines_of(const std::map<std::string, long>& counts,
                          const std::vector<std::string>& order, std::string_view what) {
  Areas areas;
  for (const auto& tag : order) {
    auto it = counts.find(tag);
    if (it == counts.end() || it->second == 0) continue;
    std::string name = tag.substr(0, 15);
    name.resize(15, ' ');
    areas.push_back({name, it->second});
  }
  return plain_area_lines(areas, what);
}

std::string lines_with_bullet(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text[at] == '\xFE') out += text.substr(at, end - at);
    at = end;
  }
  return out;
}

std::string ansi_area_lines(const Areas& areas, std::string_view what,
                            std::string_view count_colour) {
  std::string s;
  for (const auto& [name, n] : areas)
    s += "\x1b[0;0;40;37m\xFE \x1b[0;1;40;33m" + name + " " + std::string(count_colour) +
         "(" + std::to_string(n) + " " + std::string(what) + ")\r\n";
  return s;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), bytes.size());
  ASSERT_TRUE(f.good()) << path;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::string find_in_path(const char* program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
      return dir + "/" + program;
  return "";
}

bool set_modified(const std::string& path, int64_t seconds) {
  struct timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  return utimes(path.c_str(), times) == 0;
}

std::string tosser_temp_root() {
  const std::string tmp = std::filesystem::temp_directory_path().string();
  if (tmp.size() > 24) return "/tmp";
  for (char c : tmp)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("/._-", c)) return "/tmp";
  return tmp;
}

TempDir::TempDir(const std::string& in) {
  std::string templ =
      (in.empty() ? std::filesystem::temp_directory_path() / "kel-XXXXXX"
                  : std::filesystem::path(in) / "kel-XXXXXX")
          .string();
  // Without its folder, the names made from an empty path would be at the
  // root.
  if (!mkdtemp(templ.data()))
    throw std::system_error(errno, std::generic_category(), "cannot make " + templ);
  path = templ;
}

TempDir::~TempDir() {
  if (path.empty()) return;  // moved away
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string TempDir::operator/(std::string_view name) const {
  return path + "/" + std::string(name);
}

ToolFolder::ToolFolder(
    std::string exe, std::vector<std::string> args,
    std::initializer_list<std::pair<std::string_view, std::string_view>> files)
    : exe(std::move(exe)), args(std::move(args)) {
  for (const auto& [name, bytes] : files) write_file(dir / name, bytes);
}

}  // namespace kel_test
