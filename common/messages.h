// The messages both tools print. Their words are the tools' own, kept
// byte for byte because sysops' scripts and screens know them.
#pragma once

namespace kel::msg {

// The open messages, each with the file argument for %s. None ends with a
// line end; kelsum adds one to its configuration message (see there).
inline constexpr char kOpenConfig[] =
    "\xFE Unable to open configuration file '%s', Aborting.";
inline constexpr char kOpenLog[] = "\xFE Unable to open log file '%s', Aborting.";
inline constexpr char kOpenAnsi[] =
    "\xFE Unable to open ANSI output file '%s', Aborting.";
// A full stop before "Aborting" where the others have a comma: intended, as
// the tools have always printed it.
inline constexpr char kOpenAscii[] =
    "\xFE Unable to open ASCII output file '%s'. Aborting.";

inline constexpr char kReadConfig[] =
    "\xFE Unable to read configuration file '%s', Aborting.";
inline constexpr char kReadLog[] = "\xFE Unable to read log file '%s', Aborting.";
inline constexpr char kWriteAnsi[] =
    "\xFE Unable to write ANSI output file '%s', Aborting.";
inline constexpr char kWriteAscii[] =
    "\xFE Unable to write ASCII output file '%s', Aborting.";
inline constexpr char kNoMemory[] = "\xFE Not enough memory, Aborting.";
// What keltos holds back of a bulletin, the run's section and the bytes
// from its Ctrl-Z on, goes to a scratch file when it is large.
inline constexpr char kScratch[] =
    "\xFE Unable to use a temporary file for '%s', Aborting.";

// The usage texts begin so; "Useage" is the tools' own spelling, intended.
#define KEL_USAGE_START "\xFE Useage: "

}  // namespace kel::msg
