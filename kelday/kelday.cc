/*
 * Reads kelday's command line, checks it and hands it to one command, whose status it returns.
 * Options stand between the command and the folders, and what follows them is matched by its count
 * alone. A command line that fits no command gets the usage and status 2.
 */
#include "kelday.h"

#include <string>
#include <vector>

#include "board.h"
#include "commands.h"
#include "console.h"
#include "platform.h"
#include "run.h"

namespace kel::day {

namespace {

constexpr char kUsage[] =
    "usage: kelday after-toss [--verbose] BULLETINS CONFIG LOG [-- TOSSER...]\n"
    "                                                  after every toss\n"
    "       kelday daily-event [--again] [--keep DAYS] [--verbose] BULLETINS CONFIG\n"
    "                                                  once a day, after midnight\n"
    "       kelday status BULLETINS CONFIG [LOG]       what waits, and the days kept\n"
    "       kelday check BULLETINS CONFIG LOG          what the next after-toss counts\n";
constexpr int kUsageStatus = 2;
constexpr size_t kKeepDays = 7;

int usage() {
  // The usage is itself the format, so a percent sign added to it would have to be doubled.
  print_message(stderr, kUsage, "");
  return kUsageStatus;
}

// A wrong value of an option: what it is, what is allowed, and the usage.
int wrong_value(const std::string& text) {
  print_message(stderr, "kelday: %s\n", text.c_str());
  return usage();
}

}  // namespace

int kelday_main(int argc, char** argv) {
  Cleanups cleanups;
  begin_run(cleanups);
  messages_to(stderr);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
    print_message(stdout, args[0] == "--help" ? kUsage : "kelday (keltos) " KEL_VERSION "\n", "");
    // Help that could not be written must not end with status 0.
    if (!flush_console()) fail_console();
    return 0;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  std::vector<std::string> tosser;
  if (command == "after-toss") {
    // Cut off before the options are read, since the tosser's own arguments may begin with -- too.
    // The first -- counts, and a later one belongs to the tosser.
    for (size_t i = 0; i < args.size(); ++i)
      if (args[i] == "--") {
        tosser.assign(args.begin() + i + 1, args.end());
        args.resize(i);
        if (tosser.empty()) return usage();
        break;
      }
  }
  bool again = false;
  size_t keep = kKeepDays;
  // Each round takes a known option off the front, so only the folders and the log remain. An
  // option after the first folder is not seen here and counts as one of them.
  while (!args.empty() && args[0].compare(0, 2, "--") == 0) {
    if (args[0] == "--verbose" && (command == "after-toss" || command == "daily-event")) {
      verbose = true;
      args.erase(args.begin());
    } else if (args[0] == "--again" && command == "daily-event") {
      again = true;
      args.erase(args.begin());
    } else if (args[0] == "--keep" && command == "daily-event") {
      // The count is tested first, as args[1] may not exist. Five digits at most keep atoi within
      // range, and the last test refuses 0 and 00000.
      if (args.size() < 2 || args[1].empty() || args[1].size() > 5 ||
          args[1].find_first_not_of("0123456789") != std::string::npos || atoi(args[1].c_str()) < 1)
        return wrong_value("--keep takes a number of days from 1 to 99999, not " +
                           (args.size() < 2 ? std::string("nothing") : "'" + args[1] + "'"));
      keep = static_cast<size_t>(atoi(args[1].c_str()));
      args.erase(args.begin(), args.begin() + 2);
    } else {
      return usage();
    }
  }
  if (command == "after-toss" && args.size() == 3)
    return after_toss(args[0], args[1], args[2], tosser);
  if (command == "daily-event" && args.size() == 2)
    return daily_event(args[0], args[1], again, keep);
  // Without a log, status gets an empty name for it.
  if (command == "status" && (args.size() == 2 || args.size() == 3))
    return status(args[0], args[1], args.size() == 3 ? args[2] : "");
  if (command == "check" && args.size() == 3) return check(args[0], args[1], args[2], cleanups);
  return usage();
}

}  // namespace kel::day
