// Writes an inbound FidoNet packet of echo mail, for a real tosser to toss.
//
//     fido_packet OUT.PKT FROM TO [--password PW] [--to NAME] [--from NAME]
//                 [--subject TEXT] [--body TEXT] AREA/SERIAL...
//
// FROM and TO are zone:net/node addresses. Each AREA/SERIAL is one message
// in echo area AREA whose MSGID ends in the 8-digit hex SERIAL; the same pair
// again is a dupe of that message, as a tosser sees it. The packet is type 2+
// (a 58-byte header that carries zones and points, with the capability word
// and its byte-swapped copy), and each message is a packed message whose text
// begins with its AREA line and MSGID. The area NETMAIL makes a netmail to
// TO, a message without an AREA line.
//
// --password gives the packet the password a link's tosser checks (8 bytes
// at most). --to and --from name the addressee and the poster of the
// messages after them, "All" and "Test Poster" until then; they are written
// as given, of any length and with any byte but NUL, as a hostile system
// writes them, for the tests of what a tosser makes of such a name.
// --subject and --body do the same for the subject and for the text before
// the tear line (its lines ended by CR), as a netmail to a robot carries its
// password and its commands.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Address {
  uint16_t zone = 0, net = 0, node = 0;
};

bool parse_address(const std::string& text, Address& a) {
  unsigned zone, net, node;
  char end;
  if (std::sscanf(text.c_str(), "%u:%u/%u%c", &zone, &net, &node, &end) != 3) return false;
  a = {static_cast<uint16_t>(zone), static_cast<uint16_t>(net), static_cast<uint16_t>(node)};
  return true;
}

void put16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}

// A NUL-ended field of at most max bytes before the NUL.
void put_string(std::string& out, const std::string& text, size_t max) {
  out += text.substr(0, max);
  out += '\0';
}

std::string header(const Address& from, const Address& to, const std::string& password) {
  std::string h;
  put16(h, from.node);
  put16(h, to.node);
  put16(h, 1992);  // year
  put16(h, 2);     // month, 0 for January
  put16(h, 5);     // day
  put16(h, 9);     // hour
  put16(h, 5);     // minute
  put16(h, 0);     // second
  put16(h, 0);     // baud
  put16(h, 2);     // packet type
  put16(h, from.net);
  put16(h, to.net);
  h += '\xfe';     // product code, low byte: none registered
  h += '\x01';     // product revision, major
  h += password;
  h.append(8 - password.size(), '\0');
  put16(h, from.zone);  // the zones as FSC-0048 readers look for them
  put16(h, to.zone);
  put16(h, 0);     // auxiliary net: none
  put16(h, 0x0100);  // capability word, byte-swapped copy
  h += '\0';       // product code, high byte
  h += '\0';       // product revision, minor
  put16(h, 0x0001);  // capability word: type 2+
  put16(h, from.zone);
  put16(h, to.zone);
  put16(h, 0);     // from point
  put16(h, 0);     // to point
  h.append(4, '\0');  // product data
  return h;
}

struct Names {
  std::string to = "All", from = "Test Poster";
  std::string subject, body;  // when empty, ones that name the message
};

std::string message(const Address& from, const Address& to, const Names& names,
                    const std::string& area, const std::string& serial) {
  const std::string origin = std::to_string(from.zone) + ":" + std::to_string(from.net) +
                             "/" + std::to_string(from.node);
  std::string m;
  put16(m, 2);  // packed message type
  put16(m, from.node);
  put16(m, to.node);
  put16(m, from.net);
  put16(m, to.net);
  put16(m, 0);  // attributes
  put16(m, 0);  // cost
  // The date field is 20 bytes, its NUL included.
  m += std::string("05 Mar 92  09:00:00") + '\0';
  m += names.to + '\0';
  m += names.from + '\0';
  put_string(m, names.subject.empty() ? "Message " + serial + " in " + area : names.subject, 71);
  std::string text = area == "NETMAIL" ? "" : "AREA:" + area + "\r";
  text += "\x01MSGID: " + origin + " " + serial + "\r";
  text += names.body.empty() ? "Hello, this is message " + serial + ".\r\r" : names.body;
  text += "--- fido_packet\r";
  text += " * Origin: A test node (" + origin + ")\r";
  text += "SEEN-BY: " + std::to_string(from.net) + "/" + std::to_string(from.node) + " " +
          std::to_string(to.node) + "\r";
  text += "\x01PATH: " + std::to_string(from.net) + "/" + std::to_string(from.node) + "\r";
  m += text;
  m += '\0';
  return m;
}

int usage() {
  std::fputs("usage: fido_packet OUT.PKT FROM TO [--password PW] [--to NAME] [--from NAME] "
             "[--subject TEXT] [--body TEXT] AREA/SERIAL...\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  Address from, to;
  if (!parse_address(argv[2], from) || !parse_address(argv[3], to)) return usage();
  std::string password, messages;
  Names names;
  for (int i = 4; i < argc; ++i) {
    const std::string what = argv[i];
    if (what == "--password" || what == "--to" || what == "--from" || what == "--subject" ||
        what == "--body") {
      if (++i == argc) return usage();
      (what == "--password" ? password
       : what == "--to"     ? names.to
       : what == "--from"   ? names.from
       : what == "--subject" ? names.subject
                             : names.body) = argv[i];
      if (password.size() > 8) return usage();
      continue;
    }
    const size_t slash = what.rfind('/');
    if (slash == std::string::npos || slash == 0 || what.size() - slash - 1 != 8)
      return usage();
    messages += message(from, to, names, what.substr(0, slash), what.substr(slash + 1));
  }
  std::string packet = header(from, to, password) + messages;
  packet += std::string(2, '\0');  // end of the packet
  FILE* f = std::fopen(argv[1], "wb");
  if (!f || std::fwrite(packet.data(), 1, packet.size(), f) != packet.size() ||
      std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
