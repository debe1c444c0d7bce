// Starts several runs of one program at the same instant, as runs of the
// tools after tosses that end together do, so that the Windows build can be
// checked against them:
//
//   run_together N CONSOLE PROGRAM ARG...
//
// Each run is made ready first, suspended, with its console in CONSOLE.<i>;
// then all are let go at once. It prints "status S" of each run in turn and
// ends with 0 when it could start and wait for them all.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4 || atoi(argv[1]) < 1 || atoi(argv[1]) > MAXIMUM_WAIT_OBJECTS) {
    fprintf(stderr, "usage: run_together N CONSOLE PROGRAM ARG...\n");
    return 2;
  }
  const int n = atoi(argv[1]);
  std::string command;
  for (int i = 3; i < argc; ++i) {
    if (!command.empty()) command += ' ';
    command += '"';
    command += argv[i];
    command += '"';
  }
  std::vector<PROCESS_INFORMATION> runs(n);
  for (int i = 0; i < n; ++i) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    std::string console = std::string(argv[2]) + "." + std::to_string(i + 1);
    HANDLE out = CreateFileA(console.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
      fprintf(stderr, "run_together: cannot create %s\n", console.c_str());
      return 1;
    }
    STARTUPINFOA start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = start.hStdError = out;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    // Under load wine now and then fails to make a process (error 1359);
    // that is not what the check is about, so the start is tried again.
    BOOL made = FALSE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 10 && !made; ++attempt) {
      if (attempt > 0) Sleep(200);
      made = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                            nullptr, nullptr, &start, &runs[i]);
      if (!made) error = GetLastError();
    }
    CloseHandle(out);
    if (!made) {
      fprintf(stderr, "run_together: cannot start %s (error %lu)\n", argv[3], error);
      return 1;
    }
  }
  for (const PROCESS_INFORMATION& run : runs) ResumeThread(run.hThread);
  int status = 0;
  for (const PROCESS_INFORMATION& run : runs) {
    DWORD code = 0;
    if (WaitForSingleObject(run.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(run.hProcess, &code))
      status = 1;
    printf("status %lu\n", code);
  }
  return status;
}
