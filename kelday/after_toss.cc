#include <algorithm>

#include "commands.h"
#include "fd.h"
#include "platform.h"
#include "process.h"
#include "spool.h"
#include "toss.h"

namespace kel::day {

namespace {

constexpr size_t kArchiveDays = 7;
constexpr size_t kLogsKept = 8;

// Runs the tosser under the routine's lock, so that the tosser and the
// routine never meet; returns its status. Its console, like a tool's, is
// shown only when it fails, unless the run is verbose.
int run_tosser(const Board& b, const std::vector<std::string>& command) {
  const std::string program = command[0].find_first_of("/\\") == std::string::npos
                                  ? find_program(command[0], "")
                                  : command[0];
  if (program.empty()) stop("cannot find the tosser " + quoted(command[0]) + " on PATH");
  return run_tool(program, {command.begin() + 1, command.end()}, nullptr, "", "",
                  b.work() + "/tosser.console");
}

void note_log(State& s, const std::string& log, const Date& today, bool found) {
  auto at = std::find_if(s.logs.begin(), s.logs.end(), [&](const LogSeen& l) { return l.path == log; });
  if (at == s.logs.end()) {
    if (s.logs.size() >= kLogsKept) s.logs.erase(s.logs.begin());
    s.logs.push_back({today, std::nullopt, log});
    at = s.logs.end() - 1;
  }
  at->ran = today;
  if (found) at->found = today;
}

}  // namespace

int after_toss(const std::string& bulletins, const std::string& config, const std::string& given,
               const std::vector<std::string>& tosser) {
  const Board b = open_board(bulletins, config, true, "after-toss");
  DosInput list;
  open_config(list, config + "/areas.cfg", "the area list");
  TosserPattern pattern;
  const bool fed = reads_tosser_pattern(b, pattern);
  BasesConfig bases;
  const bool counts_bases = reads_bases_config(b, bases);
  const std::string keltos = need_tool("keltos"),
                    kelfeed = fed || counts_bases ? need_tool("kelfeed") : "";
  // Only a missing log in an existing folder means that nothing was tossed.
  const std::string log = absolute_path(given);
  if (log.empty() || !recordable(log)) stop("cannot use the log name " + quoted(given));
  std::vector<std::string> ignored;
  if (!folder_entries(folder_of(log).c_str(), ignored))
    stop("cannot find the folder of the log " + quoted(given));

  const RoutineLock lock(b);
  take_over(b, log, false);
  warn_of_leftovers(b, log);
  State state = load_state(b);
  Warnings warn;
  Reporter reporter(b, lock, state, warn);
  reporter.keltos = keltos;
  reporter.kelfeed = kelfeed;
  reporter.pattern = pattern;
  reporter.log_fed = fed;
  if (counts_bases) reporter.bases = &bases;
  make_work(b);
  reporter.recover_stopped();
  empty_work(b);
  set_aside_if_due(b, state, reporter.today);

  int result = 0;
  if (!tosser.empty()) {
    if (counts_bases) reporter.mark_bases();
    const int status = run_tosser(b, tosser);
    reporter.tosser_ran = true;
    // The tosser may have added areas as it tossed.
    if (counts_bases) reads_bases_config(b, bases);
    if (status != 0) {
      say("the tosser " + quoted(tosser[0]) + " ended with status " + std::to_string(status) +
          "; what it tossed is reported all the same");
      result = 1;
    }
  }
  Spool spool(log, b.owner);
  if (!spool.ready(true)) return 1;
  bool found = false;
  bool clean = spool.take_log(found);
  note_log(state, log, reporter.today, found);
  // The day's event asks whether after-toss ever found its log.
  if (found) save_state(b, state);

  // A tosser that still held its log when it was moved may have written to
  // it since: what it added is a toss of its own.
  std::vector<Archived> grown;
  for (const Archived& a : state.archived) {
    Fd fd(open_read_no_link(a.path.c_str()));
    FileInfo now;
    if (fd.valid() && file_info(fd.get(), now) && now.size > a.size) grown.push_back(a);
  }
  const std::vector<std::string> waiting = spool.waiting(clean);
  // Where the bases count, the first report takes what they gained for
  // every log of the run: only a run of one log can hold them against it.
  reporter.check_log = grown.size() + waiting.size() == 1;
  for (const Archived& a : grown)
    if (!reporter.report(a.path, "", a.size))
      stop(tool_name(keltos) + " could not report what was added to " + quoted(a.path) +
           "; the next run does");
  for (const auto& entry : waiting)
    if (!reporter.report(spool.path(entry), spool.archived(entry), 0))
      stop(tool_name(keltos) + " could not report " + quoted(spool.path(entry)) +
           "; it stays in the spool for the next run");
  if (counts_bases && waiting.empty() && grown.empty()) reporter.report_bases();

  const std::vector<std::string> removed = spool.rotate(kArchiveDays);
  state.archived.erase(std::remove_if(state.archived.begin(), state.archived.end(),
                                      [&](const Archived& a) {
                                        for (const auto& day : removed)
                                          if (a.path.compare(0, day.size() + 1, day + "/") == 0)
                                            return true;
                                        return false;
                                      }),
                       state.archived.end());
  save_state(b, state);
  empty_work(b);
  warn.end();
  return clean && !reporter.trouble ? result : 1;
}

}  // namespace kel::day
