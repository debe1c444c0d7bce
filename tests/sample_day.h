// The sample day of examples/, and the PATH that finds the tools of this
// build, for the tests of the daily routine.
#pragma once

#include <string>

#include "tool_run.h"

namespace kel_test {

inline const char* const kSampleDay[] = {"toss-0905.log", "toss-1330.log", "toss-2115.log"};

inline std::string sample_log(const std::string& name) {
  return read_file(SOURCE_DIR "/examples/logs/" + name);
}

// The folders of this build's tools, in front of the system's.
inline std::string tools_path() {
  auto folder = [](const std::string& exe) { return exe.substr(0, exe.find_last_of('/')); };
  return folder(KELTOS_EXE) + ":" + folder(KELSUM_EXE) + ":" + folder(KELFEED_EXE) +
         ":/usr/bin:/bin";
}

}  // namespace kel_test
