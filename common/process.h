// Running another program, as the daily routine runs the tools: each with
// its own command line, its standard input and output where the routine
// says, and the routine's lock in its hands too, so that a tool that
// outlives a killed routine keeps the next run waiting until it ends.
#pragma once

#include <string>
#include <vector>

namespace kel {

// The full name of this program's executable, or "" when the system cannot
// tell.
std::string own_executable();

// Where the program `name` is: in the folder of `beside` first, then on
// PATH; "" when neither has it. On Windows ".exe" is added to the name.
std::string find_program(const std::string& name, const std::string& beside);

struct ProgramRun {
  std::string program;             // its full name
  std::vector<std::string> args;   // its arguments, without its name
  std::string stdin_path;          // standard input from this file, if given
  std::string stdout_path;         // standard output to this new file, if given
  int inherited_fd = -1;           // a descriptor it gets too, such as a lock
};

// Runs the program and waits for its end. Returns its exit status, 128 plus
// the signal that ended it, or -1 when it could not be started. A file for
// standard output is made new, and never through a link.
int run_program(const ProgramRun& run);

}  // namespace kel
