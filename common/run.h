// How a run of a tool begins and ends: its start-up, the failures that end
// it with a message, the signals that stop it, and its console.
#pragma once

#include <cstdio>
#include <string_view>

namespace kel {

// What every tool does first: a binary console (standard output and
// standard error), the signals that end a run
// caught so that it can undo its work, and memory that runs out ending the
// run with its message instead of an abort.
void begin_run();

// Prints format, its %s replaced by arg and each LF as CR LF, on f, taking
// no memory: the run may be failing for the lack of it.
void print_message(FILE* f, const char* format, const char* arg);

// Sets what a run must undo before it ends early, by a failure or a signal.
void on_early_end(void (*undo)());

// Sends the messages of fail to f instead of standard output, for a tool
// whose standard output is its data.
void messages_to(FILE* f);

// Prints format, its %s replaced by arg, on standard output (or where
// messages_to sends them), undoes what the run must undo, and exits with
// status 1. A failure that a caught signal
// caused ends the run by that signal instead.
[[noreturn]] void fail(const char* format, const char* arg);

// Where a signal that ends the run has come, undoes what the run must undo and
// ends the process by that signal. Called at the points where the run can
// stop safely.
void check_signal();

// Writes text to standard output, each LF as CR LF; a failed write ends the
// run.
void put_console(std::string_view text);

// Flushes standard output; a failed write ends the run.
void flush_console();

}  // namespace kel
