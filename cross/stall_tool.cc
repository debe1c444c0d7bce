// Stands in for one of kelday's tools, under the tool's own name beside
// kelday.exe, so that a check can kill kelday at a known point of its run:
//
//   KEL_STALL_TOOL  the real tool, which it runs with its own arguments
//   KEL_STALL_WHEN  "before" or "after" that run, it stalls for a minute;
//                   unset, it does not
//   KEL_STALL_MARK  a file that stands while it stalls: made when the stall
//                   begins, and gone when it ends, by a kill too
//
// Its status is the tool's, or 1 when the tool cannot be run or it stalled
// before it until the end.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Stalls for a minute with the mark standing: the system removes it when
// its one handle closes, at a kill of this process or of the job it is in.
void stall(const char* mark) {
  HANDLE h = CreateFileA(mark, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "stall_tool: cannot make %s (error %lu)\n", mark, GetLastError());
    return;
  }
  Sleep(60000);
  CloseHandle(h);
}

// The arguments of this run as they stand in its command line, behind its
// own name.
std::string own_arguments() {
  const char* line = GetCommandLineA();
  if (*line == '"') {
    line = strchr(line + 1, '"');
    line = line ? line + 1 : "";
  } else {
    while (*line && *line != ' ' && *line != '\t') ++line;
  }
  return line;
}

int run(const char* tool) {
  std::string command = std::string("\"") + tool + "\"" + own_arguments();
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(tool, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                      &process)) {
    fprintf(stderr, "stall_tool: cannot run %s (error %lu)\n", tool, GetLastError());
    return 1;
  }
  CloseHandle(process.hThread);
  DWORD code = 1;
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

}  // namespace

int main() {
  const char* tool = getenv("KEL_STALL_TOOL");
  const char* when = getenv("KEL_STALL_WHEN");
  const char* mark = getenv("KEL_STALL_MARK");
  if (!tool) {
    fprintf(stderr, "stall_tool: KEL_STALL_TOOL is not set\n");
    return 1;
  }
  const bool stalls = when && mark;
  if (stalls && strcmp(when, "before") == 0) {
    stall(mark);
    return 1;
  }
  const int status = run(tool);
  if (stalls && strcmp(when, "after") == 0) stall(mark);
  return status;
}
