// The toss report tool: counts per echo area tag the lines of the tosser's log
// that name it, and appends a dated report section to two bulletins.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "dos_text.h"

namespace kel {

// The title block of a new bulletin, ANSI or ASCII, with LF line ends; it
// is written with CR LF.
std::string title_block(bool ansi);

// The stamp of a report header: local time as "Thu Mar 05 09:05:03 1992",
// ended by a line end.
std::string format_stamp(time_t run_time);

// Counts the lines of log that contain the non-empty tag, each line once
// however often it names the tag, in one pass from where log stands.
int64_t count_tag_lines(DosInput& log, std::string_view tag);

// Reads the area list and calls report, in list order, with each tag whose
// count of log lines is not zero. Tags are counted in batches that fit the
// budget, each with one read of the log; a tag too large for any batch is
// counted alone. Empty lines name no area. A log that cannot be read twice,
// a pipe, is copied to a scratch file as the first pass reads it. A read
// that fails ends the tally, with the failure on its input (DosInput::error),
// and the batch it cut reports nothing.
void tally_tags(DosInput& area_list, DosInput& log, size_t budget,
                const std::function<void(std::string_view, int64_t)>& report);

// Runs the tool on its command line; returns the exit status.
int keltos_main(int argc, char** argv);

}  // namespace kel
