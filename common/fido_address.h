// A FidoNet address, zone:net/node.point, as message bases and kludge lines
// give it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kel {

struct FidoAddress {
  uint16_t zone = 0, net = 0, node = 0, point = 0;  // zone 0: not given
  bool operator==(const FidoAddress& o) const {
    return zone == o.zone && net == o.net && node == o.node && point == o.point;
  }
  bool operator!=(const FidoAddress& o) const { return !(*this == o); }
};

// Reads the whole of text as an address: "zone:net/node", a ".point" and an
// "@domain" optional, or "net/node" with no zone, as old Origin lines have
// it. Each number is decimal and fits its 16 bits. False for anything else,
// so that a cut or garbled address is never taken for another one.
bool parse_fido_address(std::string_view text, FidoAddress& address);

// "zone:net/node", with ".point" when it is not 0.
std::string to_string(const FidoAddress& address);

}  // namespace kel
