// Where a stored message came from, as the lines of its text tell it: its
// MSGID, else its INTL and FMPT lines, else its Origin line. A *.MSG header
// holds no zone, and tossers leave its net and node 0 in echo mail, so the
// text is the better witness.
#pragma once

#include <string_view>

#include "fido_address.h"

namespace kel {

enum class OriginFrom { kNone, kMsgid, kIntl, kOriginLine, kHeader };

struct MessageOrigin {
  FidoAddress address;
  OriginFrom from = OriginFrom::kNone;
};

// The origin that the text's whole lines tell, each ended by a CR, an LF or
// the NUL that ends the text: a line that the end of the bytes cuts is left
// out, so that a cut address is never taken for another one. head is the
// text from its start; tail, for a text longer than head holds, its last
// bytes, whose first line is taken as cut. A NUL in head ends the text there.
MessageOrigin origin_in_text(std::string_view head, std::string_view tail);

}  // namespace kel
