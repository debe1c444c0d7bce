// What an area's message base gained from outside since a mark: the
// messages after it that are not the board's own, and the mark that the
// base stands at now.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bases_config.h"
#include "fido_address.h"
#include "state.h"

namespace kel::day {

struct BaseGain {
  enum Kind {
    kCounted,     // `count` is what came after the mark
    kCannotTell,  // the mark is no longer in the base (packed, renumbered, made anew)
    kUnread,      // the base cannot be read now: a later count finds it
  } kind = kCounted;
  int64_t count = 0;
  // Where the next count begins: the base as it stands, but for kUnread,
  // where it is the mark given.
  BaseMark reached;
  std::string why;   // what kelday found, for kCannotTell and kUnread
  std::string note;  // a file of the base that is damaged, for the sysop
};

// A mark for a base that was not there: everything it holds is new.
BaseMark missing_mark(const AreaBase& area);

// Counts what `area`'s base gained after `from`, under the tossers' lock.
// With no mark (`from` null) it only marks the base, counting nothing.
// A message is the board's own, and left out, when it is flagged as
// written here or its origin is one of `akas`; so is a deleted one. With
// `wait_for_new`, a *.MSG file that is too short to be whole or was written
// in the last few seconds (a tosser may still be writing it, since that
// format has no lock) ends the count before it, to be counted next time.
BaseGain count_gain(const AreaBase& area, const BaseMark* from,
                    const std::vector<FidoAddress>& akas, bool wait_for_new, int64_t now);

// Whether a message from `origin` is the board's own. An origin without a
// zone, as old Origin lines give it, is matched on the rest.
bool from_board(const FidoAddress& origin, const std::vector<FidoAddress>& akas);

}  // namespace kel::day
