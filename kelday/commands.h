// The commands of kelday, each in a file of its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bases_config.h"
#include "board.h"
#include "run.h"
#include "state.h"
#include "toss_log.h"

namespace kel::day {

// after-toss: runs the tosser when `tosser` is given, then spools the log
// and reports every spooled toss.
int after_toss(const std::string& bulletins, const std::string& config, const std::string& log,
               const std::vector<std::string>& tosser);

// daily-event: sums the last day whose end has come, and keeps its report.
int daily_event(const std::string& bulletins, const std::string& config, bool again,
                size_t keep);

// status and check: what waits, read and changed by nothing.
int status(const std::string& bulletins, const std::string& config, const std::string& log);
int check(const std::string& bulletins, const std::string& config, const std::string& log,
          Cleanups& cleanups);

// The first after-toss or event of a new day sets the day before's toss
// report aside into days/, where the event finds it.
void set_aside_if_due(const Board& b, State& s, const Date& today);

// On a board that an earlier kelday kept, finishes what it left and takes
// its files over into the state, once; `log` is the log of an after-toss.
void take_over(const Board& b, const std::string& log, bool event);

// Names what the shell routine of earlier versions left: beside the log,
// and a report it was summing.
void warn_of_leftovers(const Board& b, const std::string& log);

// The reads that status and check share with the steps.
bool reads_tosser_pattern(const Board& b, TosserPattern& pattern);
// Reads CONFIG/bases.cfg and what it names; false where there is none.
bool reads_bases_config(const Board& b, BasesConfig& bases);

}  // namespace kel::day
