// A board as the routine sees it: its bulletin folder, which the board's
// owner owns, its config folder, the routine's files among the bulletins,
// and the way every step speaks and ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dos_text.h"
#include "fd.h"
#include "state.h"

namespace kel::day {

// kelday's own messages: a line on standard error that begins "kelday:".
void say(const std::string& text);
[[noreturn]] void stop(const std::string& text);
std::string quoted(const std::string& path);

// Whether the tools' console passes through (--verbose); otherwise it is
// shown only when a tool fails.
extern bool verbose;

struct Board {
  std::string bulletins, config;  // in full
  uint64_t owner = 0;             // who owns the bulletin folder

  std::string in(const std::string& name) const { return bulletins + "/" + name; }
  std::string ans() const { return in("TOSS.ANS"); }
  std::string asc() const { return in("TOSS.ASC"); }
  std::string state_file() const { return in("kelday.state"); }
  std::string work() const { return in("kelday.work"); }
  std::string days() const { return in("days"); }
  std::string kept(const std::string& stem, const char* ext) const {
    return days() + "/" + stem + ext;
  }
};

// Checks the two folders and the bulletins' names. A step (`acts`) run by
// another user than the board's owner is refused before it touches
// anything, with what to run instead.
Board open_board(const std::string& bulletins, const std::string& config, bool acts,
                 const std::string& command);

// Whether a name of the routine is missing or a plain file of the board's
// owner; anything else there (a link, a FIFO, another user's file) stops the
// run, unread.
bool own_or_missing(const Board& b, const std::string& path);
void need_own_or_missing(const Board& b, const std::string& path);

// Opens a file of the config folder, `what` naming it in a message: a
// missing one, or one that is no plain file, such as a FIFO that would keep
// the run waiting, stops the run.
void open_config(DosInput& in, const std::string& path, const char* what);

// Reads kelday.state: an empty state where there is none.
State load_state(const Board& b);
// Replaces kelday.state whole.
void save_state(const Board& b, const State& s);

// The lock that lets one step of the routine run at a time. The tools it
// runs hold it too, so that a tool that a killed run left keeps the next
// run waiting until it ends.
class RoutineLock {
 public:
  explicit RoutineLock(const Board& b);
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
};

// The work folder of a step, kelday.work among the bulletins, made where it
// is missing; what a stopped report needs again stays in it until the
// report is recovered, and then it is emptied, and again when the step ends.
void make_work(const Board& b);
void empty_work(const Board& b);

// Makes a folder of the board's owner where it is missing, one that only the
// owner may enter when `only_owner`, and syncs the folder it is in; stops the
// run when anything else stands there.
void make_own_folder(const Board& b, const std::string& path, bool only_owner);

// Makes an empty file where none is, synced with its folder.
void make_empty(const Board& b, const std::string& path);

// A tool of the routine, found beside kelday or on PATH.
std::string need_tool(const char* name);

// Runs a tool, with the routine's lock when it is given; returns its status.
// Its console goes to `out` when that is given; otherwise it passes through
// when verbose, and else is kept in `console` (a new file) and shown only
// when the tool fails.
int run_tool(const std::string& tool, const std::vector<std::string>& args, const RoutineLock* lock,
             const std::string& in, const std::string& out, const std::string& console);

std::string tool_name(const std::string& tool);

// Copies the bytes of one file from `at` to a new file `to`, synced: up to
// `end`, or its end where end is -1; with `whole_lines`, only up to the last
// line end among them, where there is one. Returns the bytes copied, or -1.
// `ctrl_z` gets the offset of the first Ctrl-Z it copied, or -1.
int64_t copy_file(const std::string& from, int64_t at, const std::string& to,
                  int64_t* ctrl_z = nullptr, int64_t end = -1, bool whole_lines = false);
// The same into a file already open, which it syncs and closes.
int64_t copy_into(const std::string& from, int64_t at, Fd& out, int64_t* ctrl_z = nullptr,
                  int64_t end = -1, bool whole_lines = false);

// Gives a file a name in the folder `to` is in, refusing to replace; stops
// the run on failure, naming `what`. Syncs both folders.
void move_new(const std::string& from, const std::string& to, const char* what);

}  // namespace kel::day
