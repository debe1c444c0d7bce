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
// A run that could not undo its work at a kill does none.
inline constexpr char kNoSignals[] = "\xFE Unable to catch the signals that end a run, Aborting.";
// What a run buffers, keltos's sections and the bytes of a bulletin from
// its Ctrl-Z on, or a log from a pipe, goes to a scratch file when it is
// large.
inline constexpr char kScratch[] =
    "\xFE Unable to use a temporary file for '%s', Aborting.";

// What a run that ends early says, after its own message, of a bulletin that
// it could not restore. A reader may see the new section in a bulletin so
// named, and the sysop or the routine that ran the tool must know.
inline constexpr char kNotRestored[] = "\n\xFE Unable to restore '%s' as it was, check it.\n";
inline constexpr char kNotRolledBack[] =
    "\n\xFE Unable to take the new section back out of '%s': it may show it, check it.\n";
inline constexpr char kSent[] =
    "\n\xFE '%s' is no file but a pipe or a device: what it was sent stays sent.\n";
// kelsum replaces its two bulletins one after the other; when the second
// cannot be replaced, the first already shows the new day.
inline constexpr char kHalfReplaced[] =
    "\n\xFE Only the ANSI output file was replaced; '%s' still shows the day before.\n";

// The usage texts begin so; "Useage" is the tools' own spelling, intended.
#define KEL_USAGE_START "\xFE Useage: "

}  // namespace kel::msg
