// How a run of a tool begins and ends: its start-up, what it must undo when
// it ends early, and the failures and signals that end it so.
#pragma once

#include <cstddef>
#include <cstdio>

#include "cleanup.h"
#include "error.h"

namespace kel {

// What every tool does first: a binary console (standard output and
// standard error), the signals that end a run caught so that it can undo its
// work, memory that runs out ending the run with its message instead of an
// abort, and `cleanups` as what an early end undoes.
void begin_run(Cleanups& cleanups);

// Prints format, its %s replaced by arg and each LF as CR LF, on f, taking
// no memory: the run may be failing for the lack of it.
void print_message(FILE* f, const char* format, const char* arg);

// Sends the messages of fail to f instead of standard output, for a tool
// whose standard output is its data.
void messages_to(FILE* f);

// Prints format, its %s replaced by arg, on standard output (or where
// messages_to sends them), undoes what the run must undo, and exits with
// status 1. A failure that a caught signal caused ends the run by that
// signal instead.
[[noreturn]] void fail(const char* format, const char* arg);

// Ends the run like fail with what a call of the library gave back: its
// message with its file's name.
[[noreturn]] void fail(const Error& error);

// Ends the run like fail when standard output itself cannot be written: the
// message goes to standard error, and what is still buffered for standard
// output is dropped.
[[noreturn]] void fail_console();

// Where a signal that ends the run has come, undoes what the run must undo
// and ends the process by that signal. Called at the points where the run
// can stop safely.
void check_signal();

}  // namespace kel
