// Stands in for one of kelday's tools, under the tool's own name beside
// kelday.exe, so that a check can kill kelday at a known point of its run:
//
//   KEL_STALL_TOOL  the real tool, which it runs with its own arguments
//   KEL_STALL_WHEN  "before" or "after" that run, it stalls; unset, it does not
//   KEL_STALL_MARK  a file it makes once it stalls
//   KEL_STALL_GO    a file whose coming ends the stall, also a minute
//
// A stall before the run that ends by the go file makes KEL_STALL_MARK.went
// and runs the tool all the same: a stand-in that outlived a killed kelday
// shows so, and does what such a tool would do. Its status is the tool's, or
// 1 when the tool cannot be run.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

void make(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// Waits for the go file; false after a minute without it.
bool stall(const char* mark, const char* go) {
  make(mark);
  for (int waited = 0; waited < 60000; waited += 50) {
    if (exists(go)) return true;
    Sleep(50);
  }
  return false;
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
  const char* go = getenv("KEL_STALL_GO");
  if (!tool) {
    fprintf(stderr, "stall_tool: KEL_STALL_TOOL is not set\n");
    return 1;
  }
  const bool stalls = when && mark && go;
  if (stalls && strcmp(when, "before") == 0) {
    if (!stall(mark, go)) return 1;
    make(std::string(mark) + ".went");
  }
  const int status = run(tool);
  if (stalls && strcmp(when, "after") == 0) stall(mark, go);
  return status;
}
