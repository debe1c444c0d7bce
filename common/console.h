// The console of a run: standard output, written as DOS text.
#pragma once

#include <cstdio>
#include <string_view>

namespace kel {

// Writes text to f with each LF as CR LF; returns false if the stream failed.
bool put_text(FILE* f, std::string_view text);

// Writes text to standard output, each LF as CR LF; false once a write to
// it has failed, after which nothing more is written to it (a tool then
// ends its run with fail_console).
bool put_console(std::string_view text);

// Flushes standard output; false once a write to it has failed.
bool flush_console();

}  // namespace kel
