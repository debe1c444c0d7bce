/*
 * Does the file work that the steps of the routine share: checking the board's folders, loading
 * and replacing the state, taking the lock, running tools, and copying or moving reports. A step
 * begins with open_board, whose Board carries the full folder names and the owner that later
 * checks compare with. The lock comes next, because the state and the work folder are shared
 * between runs. Where a step cannot go on, the helper itself ends the run through stop(); the copy
 * functions instead return -1 and leave that to their caller.
 */
#include "board.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "platform.h"
#include "process.h"
#include "run.h"
#include "text.h"

namespace kel::day {

bool verbose = false;

namespace {

// A stopped tool that a killed run left may still hold the bulletins; the
// routine waits for it this long.
constexpr int kRoutineWait = 15 * 60;

// A folder counts only when its entries can be read, so one that is there but cannot be listed is
// refused too.
bool is_folder(const std::string& path) {
  std::vector<std::string> ignored;
  return folder_entries(path.c_str(), ignored);
}

// Shows what a tool printed, for a tool that failed.
void show(const std::string& console) {
  Fd fd(open_read_no_link(console.c_str()));
  if (!fd.valid()) return;
  char block[kBlockSize];
  int64_t at = 0;
  // A read error ends the loop just as the end of the file does: it only cuts the output short,
  // and the caller still has the tool's status to report.
  for (int64_t got; (got = read_at(fd.get(), block, sizeof block, at)) > 0; at += got)
    fwrite(block, 1, static_cast<size_t>(got), stderr);
  fflush(stderr);
}

// Removes the new files that a tool left beside the bulletins when it was
// killed while it wrote one. Under the routine's lock no tool of the
// routine runs, so each is left over.
void remove_stale_files(const Board& b) {
  std::vector<std::string> names;
  if (!folder_entries(b.bulletins.c_str(), names)) return;
  bool removed = false;
  for (const auto& name : names) {
    // Two shapes of name count as left over: .kel- and six more characters (11 in all), or .kel,
    // eight characters and .tmp (16 in all). The lock kelday.lock also has 11 characters, but it
    // does not begin with a dot.
    const bool posix = name.size() == 11 && name.compare(0, 5, ".kel-") == 0;
    const bool windows = name.size() == 16 && name.compare(0, 4, ".kel") == 0 &&
                         name.compare(12, 4, ".tmp") == 0;
    PathInfo info;
    const std::string path = b.in(name);
    // Kind and owner are checked as well, so a folder or another user's file with such a name
    // stays. remove_file stands first in its || so that it still runs after an earlier removal has
    // set the flag.
    if ((posix || windows) && path_info(path.c_str(), info) && info.kind == PathInfo::kFile &&
        info.owner == b.owner)
      removed = remove_file(path.c_str()) || removed;
  }
  if (removed) sync_folder(b.state_file().c_str());
}

}  // namespace

void say(const std::string& text) { print_message(stderr, "kelday: %s\n", text.c_str()); }

void stop(const std::string& text) { fail("kelday: %s\n", text.c_str()); }

std::string quoted(const std::string& path) { return "'" + path + "'"; }

Board open_board(const std::string& bulletins, const std::string& config, bool acts,
                 const std::string& command) {
  Board b;
  b.bulletins = bulletins;
  b.config = config;
  PathInfo info;
  if (!is_folder(bulletins) || !path_info(bulletins.c_str(), info))
    stop("cannot find the bulletin folder " + quoted(bulletins));
  if (!is_folder(config)) stop("cannot find the config folder " + quoted(config));
  // Taken here because info is filled again by the loop over the bulletins below.
  b.owner = info.owner;
  // What the state records of the board is named in full, so that a run
  // from another folder finds it.
  b.bulletins = absolute_path(bulletins);
  b.config = absolute_path(config);
  if (b.bulletins.empty() || b.config.empty() || !recordable(b.bulletins))
    stop("cannot use the folder names " + quoted(bulletins) + " and " + quoted(config));
  // Comes before anything is created or removed. With acts false it is skipped, so a command that
  // only reads may run as another user.
  if (acts && b.owner != own_user())
    stop("the board " + quoted(bulletins) + " belongs to " + user_name(b.owner) +
         "; nothing was done. Run it as that user: su -s /bin/sh " + user_name(b.owner) +
         " -c 'kelday " + command + " ...'");
  // The routine reads and rolls back its bulletins: they are plain files.
  for (const char* name : {"TOSS.ANS", "TOSS.ASC", "DAILY.ANS", "DAILY.ASC"}) {
    // A missing bulletin is accepted; set_aside_if_due later keeps an empty report in place of a
    // missing toss report.
    if (path_info(b.in(name).c_str(), info) && info.kind != PathInfo::kMissing &&
        info.kind != PathInfo::kFile)
      stop("the bulletin " + quoted(b.in(name)) + " is no plain file");
  }
  return b;
}

// A name that cannot be looked at gives false, as a wrong kind or owner does, so doubt keeps the
// callers' hands off it.
bool own_or_missing(const Board& b, const std::string& path) {
  PathInfo info;
  if (!path_info(path.c_str(), info)) return false;
  return info.kind == PathInfo::kMissing || (info.kind == PathInfo::kFile && info.owner == b.owner);
}

void need_own_or_missing(const Board& b, const std::string& path) {
  if (!own_or_missing(b, path))
    stop(quoted(path) + " is no plain file of " + user_name(b.owner) +
         ", the board's owner; kelday leaves it alone and does nothing until it is one");
}

void open_config(DosInput& in, const std::string& path, const char* what) {
  if (!name_taken(path)) stop("cannot find " + std::string(what) + " " + quoted(path));
  if (!plain_file(path.c_str()))
    stop(std::string(what) + " " + quoted(path) + " is no plain file");
  if (!open_input(in, path.c_str(), "")) stop("cannot read " + std::string(what) + " " + quoted(path));
}

State load_state(const Board& b) {
  need_own_or_missing(b, b.state_file());
  std::vector<std::string> lines;
  State s;
  // 0 means that there is no file, and s stays empty. A file that is there but does not parse
  // stops the run, so that a damaged state is not taken for a new board's and then replaced.
  const int r = read_lines(b.state_file(), lines);
  if (r < 0 || (r > 0 && !parse(lines, s)))
    stop("cannot read the routine's state " + quoted(b.state_file()));
  return s;
}

void save_state(const Board& b, const State& s) {
  if (!write_whole(b.state_file(), text_of(s)))
    stop("cannot write the routine's state " + quoted(b.state_file()));
}

RoutineLock::RoutineLock(const Board& b) {
  const std::string path = b.in("kelday.lock");
  need_own_or_missing(b, path);
  fd_.reset(open_or_create(path.c_str()));
  if (!fd_.valid()) stop("cannot open the lock " + quoted(path));
  // Set before lock_file is called. 15 * 60 is 900 seconds, and the message below says 15 minutes
  // in words, so the two change together.
  lock_wait_seconds = kRoutineWait;
  if (!lock_file(fd_.get(), true, true))
    stop("another run still holds " + quoted(path) + " after 15 minutes");
  remove_stale_files(b);
}

void make_own_folder(const Board& b, const std::string& path, bool only_owner) {
  PathInfo info;
  if (!path_info(path.c_str(), info)) stop("cannot look at " + quoted(path));
  if (info.kind == PathInfo::kMissing) {
    // only_owner decides how a missing folder is made; one that exists is checked for its kind and
    // owner alone.
    const int made = only_owner ? make_private_folder(path.c_str()) : make_folder(path.c_str());
    if (made < 0 || !sync_folder(path.c_str())) stop("cannot make the folder " + quoted(path));
  } else if (info.kind != PathInfo::kFolder || info.owner != b.owner) {
    stop(quoted(path) + " is no folder of " + user_name(b.owner) +
         ", the board's owner; kelday does nothing until it is one");
  }
}

void make_work(const Board& b) { make_own_folder(b, b.work(), true); }

void make_empty(const Board& b, const std::string& path) {
  need_own_or_missing(b, path);
  if (name_taken(path)) return;
  // Made beside it, as a new bulletin is, so that callers may read it.
  std::string temp;
  Fd fd(create_temp_beside(path.c_str(), temp));
  // The || runs sync, close, rename and folder sync in that order, and the first failure skips the
  // rest. rename_new does not replace, so a file that turned up since the check above is kept and
  // the run stops.
  if (!fd.valid() || !sync_file(fd.get()) || !fd.close() ||
      rename_new(temp.c_str(), path.c_str()) != 1 || !sync_folder(path.c_str())) {
    remove_file(temp.c_str());
    stop("cannot write " + quoted(path));
  }
}

void empty_work(const Board& b) {
  const std::string work = b.work();
  std::vector<std::string> names;
  // The folder must exist by now, which make_work sees to.
  if (!folder_entries(work.c_str(), names)) stop("cannot read the work folder " + quoted(work));
  for (const auto& name : names)
    if (!remove_file((work + "/" + name).c_str()))
      stop("cannot empty the work folder " + quoted(work));
}

std::string need_tool(const char* name) {
  const std::string tool = find_program(name, own_executable());
  if (tool.empty())
    stop("cannot find the tool " + quoted(name) + " beside kelday or on PATH");
  return tool;
}

int run_tool(const std::string& tool, const std::vector<std::string>& args, const RoutineLock* lock,
             const std::string& in, const std::string& out, const std::string& console) {
  ProgramRun run;
  run.program = tool;
  run.args = args;
  run.stdin_path = in;
  // With `out` given the output goes there. Without it, verbose leaves the path empty and the
  // output passes through; otherwise it goes to the console file.
  run.stdout_path = out.empty() && !verbose ? console : out;
  if (!run.stdout_path.empty()) remove_file(run.stdout_path.c_str());
  // The tool inherits the lock's descriptor, so the lock stays held until the tool ends, even when
  // kelday is killed first.
  run.inherited_fd = lock ? lock->fd() : -1;
  // What kelday has buffered must be out before the tool writes to the same console, or the lines
  // would come in the wrong order.
  if (!flush_console()) fail_console();
  const int status = run_program(run);
  // Any other status is the tool's own and goes back to the caller, who decides whether it is a
  // failure.
  if (status < 0) stop("cannot run " + quoted(tool));
  if (out.empty() && !verbose) {
    if (status != 0) show(console);
    remove_file(console.c_str());
  }
  return status;
}

std::string tool_name(const std::string& tool) {
  return kel::name_of(tool);
}

int64_t copy_file(const std::string& from, int64_t at, const std::string& to, int64_t* ctrl_z,
                  int64_t end, bool whole_lines) {
  // An old `to` is gone even when the copy then fails.
  remove_file(to.c_str());
  Fd out(create_new(to.c_str()));
  return out.valid() ? copy_into(from, at, out, ctrl_z, end, whole_lines) : -1;
}

// Works in three passes: copy the bytes, cut them to whole lines, then look for Ctrl-Z in what was
// kept. Writing starts at offset 0 of `out`, so the file should be new. After -1 it may hold part
// of the copy, which is the caller's to remove.
int64_t copy_into(const std::string& from, int64_t at, Fd& out, int64_t* ctrl_z, int64_t end,
                  bool whole_lines) {
  if (ctrl_z) *ctrl_z = -1;
  Fd in(open_read_no_link(from.c_str()));
  if (!in.valid()) return -1;
  char block[kBlockSize];
  int64_t copied = 0, lines_end = -1;
  for (;;) {
    check_signal();
    size_t want = sizeof block;
    // With at 100, end 250 and 150 bytes copied, 250 - 100 - 150 leaves 0 and the loop ends
    // without a read. The end must not lie before `at`, as the difference becomes an unsigned
    // size.
    if (end >= 0) want = static_cast<size_t>(std::min<int64_t>(want, end - at - copied));
    const int64_t got = want == 0 ? 0 : read_at(in.get(), block, want, at + copied);
    if (got < 0) return -1;
    if (got == 0) break;
    // Looks backwards for the block's last line end and notes the offset just past it; a block
    // without one leaves the earlier value. For "ab\ncd" that is 3, so with whole_lines the 5
    // bytes copied are cut to 3.
    for (const char* p = block + got; p > block;)
      if (*--p == '\n') {
        lines_end = copied + (p + 1 - block);
        break;
      }
    if (!write_at(out.get(), block, static_cast<size_t>(got), copied)) return -1;
    copied += got;
  }
  // A tosser that still writes may have ended it in the middle of a line:
  // the rest of that line comes with what it writes next.
  if (whole_lines && lines_end >= 0 && lines_end < copied) {
    if (!truncate_to(out.get(), lines_end)) return -1;
    copied = lines_end;
  }
  if (ctrl_z) {
    // Reads the copy and not the source, after the cut, so a Ctrl-Z in the dropped half line is
    // not reported. This needs `out` to be open for reading too.
    for (int64_t done = 0; done < copied && *ctrl_z < 0;) {
      const int64_t got = read_at(out.get(), block,
                                  static_cast<size_t>(std::min<int64_t>(sizeof block, copied - done)),
                                  done);
      if (got <= 0) return -1;
      // The offset counts from the start of the source: with at 100, a Ctrl-Z at byte 7 of the
      // copy gives 107.
      if (const void* z = memchr(block, kCtrlZ, static_cast<size_t>(got)))
        *ctrl_z = at + done + (static_cast<const char*>(z) - block);
      done += got;
    }
  }
  return sync_file(out.get()) && out.close() ? copied : -1;
}

void move_new(const std::string& from, const std::string& to, const char* what) {
  const int moved = rename_new(from.c_str(), to.c_str());
  if (moved == 0) stop("cannot move " + std::string(what) + " " + quoted(from) + ": " + quoted(to) + " exists");
  if (moved < 0) stop("cannot move " + std::string(what) + " " + quoted(from) + " to " + quoted(to));
  // By now the file has its new name, and it keeps it even when a sync fails and the run stops.
  if (!sync_folder(to.c_str()) || !sync_folder(from.c_str()))
    stop("cannot sync the folders of " + quoted(to));
}

}  // namespace kel::day
