// The toss report tool: counts per echo area tag the lines of the tosser's log
// that name it, and appends a dated report section to two bulletins.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "dos_text.h"

namespace kel {

// The stamp of a report header: local time as "Thu Mar 05 09:05:03 1992",
// ended by a line end.
std::string format_stamp(time_t run_time);

// Counts the lines of log that contain tag, each line once however often it
// names the tag, and rewinds log. An empty tag is in every line.
int64_t count_tag_lines(DosInput& log, std::string_view tag);

// Runs the tool on its command line; returns the exit status.
int keltos_main(int argc, char** argv);

}  // namespace kel
