// Which clients velora-termd serves: the networks given with --allow.
//
// The file protocol has no login, so a server reachable from a network serves anyone
// who reaches it. A list of networks (ADDRESS[/PREFIX], IPv4 or IPv6) narrows that to
// the machines meant to be terminals; a connection from any other address is closed
// before the greeting. An IPv4 client of a server listening on an IPv6 socket arrives
// as an IPv4-mapped address (::ffff:a.b.c.d) and is matched as the IPv4 address it is.
#ifndef VELORA_TOOLS_TERMD_TERMD_ALLOW_H_
#define VELORA_TOOLS_TERMD_TERMD_ALLOW_H_

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velora::termd {

// One network: the address with every bit past the prefix cleared.
struct TermdNetwork {
  int family = AF_INET;  // AF_INET or AF_INET6
  std::array<uint8_t, 16> bytes{};  // 4 used for AF_INET
  unsigned prefix = 32;
};

// Reads "ADDRESS" or "ADDRESS/PREFIX" (an IPv4 address with a prefix of 0 to 32, or an
// IPv6 address with one of 0 to 128; none: the whole address). Host bits past the
// prefix are allowed and dropped (10.1.2.3/8 is 10.0.0.0/8). Returns false, leaving
// `*network` untouched, for anything else.
bool TermdNetworkParse(std::string_view text, TermdNetwork* network);

// The network as text: "10.0.0.0/8", "::1/128".
std::string TermdNetworkText(const TermdNetwork& network);

// True when `peer` (an AF_INET or AF_INET6 socket address) lies in one of `allowed`;
// an empty list allows every address. Any other family is never allowed by a list.
bool TermdAllowed(const std::vector<TermdNetwork>& allowed, const sockaddr* peer);

}  // namespace velora::termd

#endif  // VELORA_TOOLS_TERMD_TERMD_ALLOW_H_
