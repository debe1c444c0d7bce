#include "run.h"

#include <cstdlib>
#include <new>

#include "dos_text.h"
#include "messages.h"
#include "platform.h"

namespace kel {

namespace {

void (*g_undo)() = nullptr;
FILE* g_messages = nullptr;  // standard output

void undo_now() {
  if (void (*undo)() = g_undo) {
    g_undo = nullptr;  // a failure while undoing must not undo again
    undo();
  }
}

// Ends the run like fail when standard output itself cannot be written: the
// message goes to standard error.
[[noreturn]] void fail_console() {
  // A write that a signal cut short is that signal's doing.
  check_signal();
  print_message(stderr, "\xFE Unable to write standard output, Aborting.\n", "");
  undo_now();
  // What is still buffered for standard output cannot be written either.
  std::_Exit(1);
}

}  // namespace

void begin_run() {
  binary_stdout();
  binary_stderr();  // the console failure's message goes there, in CR LF too
  catch_signals();
  std::set_new_handler([] { fail(msg::kNoMemory, ""); });
}

void print_message(FILE* f, const char* format, const char* arg) {
  char out[512];
  size_t n = 0;
  auto put = [&](char c) {
    if (n == sizeof out) {
      fwrite(out, 1, n, f);
      n = 0;
    }
    out[n++] = c;
  };
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      for (const char* a = arg; *a; ++a) put(*a);
      ++p;
    } else {
      if (*p == '\n') put('\r');
      put(*p);
    }
  }
  fwrite(out, 1, n, f);
  fflush(f);
}

void on_early_end(void (*undo)()) { g_undo = undo; }

void messages_to(FILE* f) { g_messages = f; }

void fail(const char* format, const char* arg) {
  // A call that a signal interrupted fails; the signal is the cause.
  check_signal();
  print_message(g_messages ? g_messages : stdout, format, arg);
  undo_now();
  exit(1);
}

void check_signal() {
  if (int sig = caught_signal()) {
    undo_now();
    die_by_signal(sig);
  }
}

void put_console(std::string_view text) {
  if (!put_text(stdout, text)) fail_console();
}

void flush_console() {
  if (fflush(stdout) != 0 || ferror(stdout)) fail_console();
}

}  // namespace kel
