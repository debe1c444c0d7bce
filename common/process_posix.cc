// Running a program on POSIX systems, through posix_spawn.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "fd.h"
#include "platform_impl.h"
#include "process.h"

extern char** environ;

namespace kel {

const char impl::kPathListSeparator = ':';
const char impl::kExeSuffix[] = "";

std::string own_executable() {
  char name[4096];
  ssize_t n = readlink("/proc/self/exe", name, sizeof name);
  return n <= 0 || static_cast<size_t>(n) == sizeof name ? std::string() : std::string(name, n);
}

namespace {

// Starts the program; false when it could not be, or when anything its
// start needs failed.
bool spawn(const ProgramRun& run, pid_t& pid) {
  // Every descriptor of this process is opened close-on-exec; the one the
  // tool must keep gets a copy without that flag, for the child alone.
  Fd kept;
  if (run.inherited_fd >= 0) {
    kept.reset(fcntl(run.inherited_fd, F_DUPFD, 3));
    if (!kept.valid()) return false;
  }
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  bool ok =
      (run.stdin_path.empty() ||
       posix_spawn_file_actions_addopen(&actions, 0, run.stdin_path.c_str(), O_RDONLY, 0) == 0) &&
      (run.stdout_path.empty() ||
       posix_spawn_file_actions_addopen(&actions, 1, run.stdout_path.c_str(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600) == 0);
  std::vector<std::string> strings = {run.program};
  strings.insert(strings.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  bool started = false;
  if (ok) {
    started = posix_spawn(&pid, run.program.c_str(), &actions, nullptr, argv.data(), environ) == 0;
    ok = started;
  }
  if (posix_spawn_file_actions_destroy(&actions) != 0) ok = false;
  if (kept.valid() && !kept.close()) ok = false;
  if (started && !ok) {
    // A program started without all it needs is not left running.
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return ok;
}

}  // namespace

int run_program(const ProgramRun& run) {
  pid_t pid = -1;
  if (!spawn(run, pid)) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) {
    // posix_spawn reports a failed exec as status 127 from the child.
    return WEXITSTATUS(status);
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace kel
