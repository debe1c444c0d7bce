// Running a program on Windows, through CreateProcess, in a job that ends
// it with the routine.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <climits>

#include "platform_impl.h"
#include "process.h"

namespace kel {

const char impl::kPathListSeparator = ';';
const char impl::kExeSuffix[] = ".exe";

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
// routine's lock. nullptr when it cannot be made so.
HANDLE job() {
  static HANDLE h = [] {
    HANDLE j = CreateJobObjectA(nullptr, nullptr);
    if (!j) return j;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits))
      return j;
    CloseHandle(j);
    return HANDLE(nullptr);
  }();
  return h;
}

// The handles that a start opens, closed when it ends.
class Handles {
 public:
  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() { close(); }
  // Keeps h to be closed; h itself.
  HANDLE keep(HANDLE h) {
    if (h && h != INVALID_HANDLE_VALUE && count_ < kRoom) held_[count_++] = h;
    return h;
  }
  // Closes them all; false when one could not be closed.
  bool close() {
    bool ok = true;
    while (count_ > 0) ok = CloseHandle(held_[--count_]) && ok;
    return ok;
  }

 private:
  static constexpr int kRoom = 6;
  HANDLE held_[kRoom] = {};
  int count_ = 0;
};

// A copy of h that the child inherits, in *copy; nullptr there where this
// process has no such handle to give: the value that says so is also the
// one that names this process itself. False when it cannot be copied.
bool inheritable(HANDLE h, HANDLE* copy, Handles& opened) {
  *copy = nullptr;
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return true;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return false;
  opened.keep(*copy);
  return true;
}

// Waits for the end of a started process and gives its exit code, or -1.
int wait_for(HANDLE process) {
  DWORD code = 1;
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process, &code))
    return -1;
  // A tool that an exception ended has its code as its status, such as
  // 0xC0000005 for an access violation: no int holds it, and as one it would
  // read as a tool that could not be started.
  return code > INT_MAX ? INT_MAX : static_cast<int>(code);
}

}  // namespace

int run_program(const ProgramRun& run) {
  std::string line = quoted(run.program);
  for (const auto& a : run.args) line += " " + quoted(a);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  Handles opened;
  if (!run.stdin_path.empty()) {
    in = opened.keep(CreateFileA(run.stdin_path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (in == INVALID_HANDLE_VALUE) return -1;
  }
  if (!run.stdout_path.empty()) {
    out = opened.keep(CreateFileA(run.stdout_path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (out == INVALID_HANDLE_VALUE) return -1;
  }
  // The console handles are inheritable only as copies.
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  HANDLE lock = nullptr;
  if (!inheritable(in, &start.hStdInput, opened) || !inheritable(out, &start.hStdOutput, opened) ||
      !inheritable(err, &start.hStdError, opened) ||
      (run.inherited_fd >= 0 &&
       !inheritable(reinterpret_cast<HANDLE>(_get_osfhandle(run.inherited_fd)), &lock, opened)))
    return -1;
  HANDLE j = job();
  if (!j) return -1;
  PROCESS_INFORMATION process = {};
  std::vector<char> command(line.begin(), line.end());
  command.push_back('\0');
  const BOOL started = CreateProcessA(run.program.c_str(), command.data(), nullptr, nullptr,
                                      TRUE, CREATE_SUSPENDED, nullptr, nullptr, &start, &process);
  bool ok = opened.close() && started;
  if (!started) return -1;
  // Suspended, it has run nothing yet: one that cannot join the job, or
  // cannot go on, is ended before it does.
  ok = ok && AssignProcessToJobObject(j, process.hProcess) &&
       ResumeThread(process.hThread) != static_cast<DWORD>(-1);
  if (!ok) TerminateProcess(process.hProcess, 1);
  const int status = wait_for(process.hProcess);
  const bool closed = CloseHandle(process.hThread) & CloseHandle(process.hProcess);
  return ok && closed ? status : -1;
}

}  // namespace kel
