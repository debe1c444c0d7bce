#include "process.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace kel {

namespace {

#ifdef _WIN32
constexpr char kPathSeparator = ';';
constexpr const char* kExeSuffix = ".exe";
#else
constexpr char kPathSeparator = ':';
constexpr const char* kExeSuffix = "";
#endif

bool runnable(const std::string& path) {
  PathInfo info;
  if (!path_info(path.c_str(), info)) return false;
  if (info.kind == PathInfo::kLink) {
    // A link to the tool, as an install into a prefix may make, is followed.
    int fd = open_read(path.c_str());
    if (fd < 0) return false;
    FileInfo file;
    const bool ok = file_info(fd, file) && file.regular;
    close_file(fd);
    return ok;
  }
  return info.kind == PathInfo::kFile;
}

}  // namespace

std::string find_program(const std::string& name, const std::string& beside) {
  const std::string file = name + kExeSuffix;
  if (!beside.empty()) {
    const std::string here = folder_of(beside) + file;
    if (runnable(here)) return here;
  }
  const char* path = getenv("PATH");
  for (const char* p = path ? path : ""; *p;) {
    const char* end = strchr(p, kPathSeparator);
    if (!end) end = p + strlen(p);
    std::string dir(p, end);
    if (!dir.empty()) {
      const char last = dir.back();
      if (last != '/' && last != '\\') dir += '/';
      if (runnable(dir + file)) return dir + file;
    }
    p = *end ? end + 1 : end;
  }
  return "";
}

#ifdef _WIN32

std::string own_executable() {
  char name[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(nullptr, name, sizeof name);
  return n == 0 || n >= sizeof name ? std::string() : std::string(name, n);
}

namespace {

// One argument as the C runtime of the program splits its command line:
// quotes around it, and backslashes doubled where a quote follows them.
std::string quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == '\\') ++i, ++backslashes;
    if (i == arg.size()) {
      out.append(backslashes * 2, '\\');
      break;
    }
    if (arg[i] == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    out += arg[i];
  }
  return out + "\"";
}

// The job that every tool started runs in: when the routine ends, killed or
// not, the tools go with it, since a child on Windows does not keep the
// routine's lock.
HANDLE job() {
  static HANDLE h = [] {
    HANDLE j = CreateJobObjectA(nullptr, nullptr);
    if (j) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return j;
  }();
  return h;
}

HANDLE inheritable(HANDLE h) {
  // A process without such a handle has none to give: the value that says
  // so is also the one that names this process itself.
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

}  // namespace

int run_program(const ProgramRun& run) {
  std::string line = quoted(run.program);
  for (const auto& a : run.args) line += " " + quoted(a);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE opened_in = nullptr, opened_out = nullptr;
  if (!run.stdin_path.empty()) {
    opened_in = CreateFileA(run.stdin_path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened_in == INVALID_HANDLE_VALUE) return -1;
    in = opened_in;
  }
  if (!run.stdout_path.empty()) {
    opened_out = CreateFileA(run.stdout_path.c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened_out == INVALID_HANDLE_VALUE) {
      if (opened_in) CloseHandle(opened_in);
      return -1;
    }
    out = opened_out;
  }
  // The console handles are inheritable only as copies.
  HANDLE copies[3] = {inheritable(in), inheritable(out), inheritable(err)};
  HANDLE lock = nullptr;
  if (run.inherited_fd >= 0)
    lock = inheritable(reinterpret_cast<HANDLE>(_get_osfhandle(run.inherited_fd)));
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = copies[0];
  start.hStdOutput = copies[1];
  start.hStdError = copies[2];
  PROCESS_INFORMATION process = {};
  std::vector<char> command(line.begin(), line.end());
  command.push_back('\0');
  const BOOL started = CreateProcessA(run.program.c_str(), command.data(), nullptr, nullptr,
                                      TRUE, CREATE_SUSPENDED, nullptr, nullptr, &start, &process);
  for (HANDLE h : copies)
    if (h) CloseHandle(h);
  if (lock) CloseHandle(lock);
  if (opened_in) CloseHandle(opened_in);
  if (opened_out) CloseHandle(opened_out);
  if (!started) return -1;
  if (HANDLE j = job()) AssignProcessToJobObject(j, process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  // A tool that an exception ended has its code as its status, such as
  // 0xC0000005 for an access violation: no int holds it, and as one it would
  // read as a tool that could not be started.
  return code > INT_MAX ? INT_MAX : static_cast<int>(code);
}

#else  // POSIX

std::string own_executable() {
  char name[4096];
  ssize_t n = readlink("/proc/self/exe", name, sizeof name);
  return n <= 0 || static_cast<size_t>(n) == sizeof name ? std::string() : std::string(name, n);
}

int run_program(const ProgramRun& run) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!run.stdin_path.empty())
    posix_spawn_file_actions_addopen(&actions, 0, run.stdin_path.c_str(), O_RDONLY, 0);
  if (!run.stdout_path.empty())
    posix_spawn_file_actions_addopen(&actions, 1, run.stdout_path.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  // Every descriptor of this process is opened close-on-exec; the one the
  // tool must keep gets a copy without that flag.
  int kept = -1;
  if (run.inherited_fd >= 0) {
    kept = fcntl(run.inherited_fd, F_DUPFD, 3);
    if (kept < 0) {
      posix_spawn_file_actions_destroy(&actions);
      return -1;
    }
  }
  std::vector<std::string> strings = {run.program};
  strings.insert(strings.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, run.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (kept >= 0) close(kept);
  if (error != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) {
    // posix_spawn reports a failed exec as status 127 from the child.
    return WEXITSTATUS(status);
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

#endif

}  // namespace kel
