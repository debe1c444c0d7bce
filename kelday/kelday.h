// The daily routine of a BBS as one program: after every toss it spools the
// tosser's log and reports it with keltos, each toss exactly once whatever
// is killed or fails; once a day it sums the day's report with kelsum and
// keeps it. It runs the tools as programs of their own, found beside it or
// on PATH.
#pragma once

namespace kel::day {

// Runs the routine on its command line; returns the exit status.
int kelday_main(int argc, char** argv);

// The status of `kelday status` when tosses wait or a step stopped part-way,
// and when the last daily event is more than a day old.
inline constexpr int kWaiting = 3;
inline constexpr int kLate = 4;

}  // namespace kel::day
