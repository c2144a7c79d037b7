/*
 * Parses "ADDRESS[/PREFIX]" networks, prints them back, and decides whether a peer's socket
 * address falls inside one of them. TermdNetworkParse tries IPv4 and then IPv6 with inet_pton,
 * reads the optional prefix through Prefix, and zeroes the host bits. TermdAllowed takes the
 * peer's address bytes and compares them with each network through SamePrefix. An IPv4-mapped IPv6
 * peer is compared as its IPv4 address.
 */
#include "tools/termd/termd_allow.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace velora::termd {
namespace {

bool Prefix(std::string_view text, unsigned maximum, unsigned* prefix) {
  if (text.empty() || text.size() > 3) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > maximum) return false;
  *prefix = value;
  return true;
}

// True when the first `prefix` bits of `a` and `b` agree.
bool SamePrefix(const uint8_t* a, const uint8_t* b, unsigned prefix) {
  const unsigned whole = prefix / 8;
  if (std::memcmp(a, b, whole) != 0) return false;
  const unsigned rest = prefix % 8;
  if (rest == 0) return true;
  // The top `rest` bits of the partial byte. For example, rest 3 gives 0xFF00 >> 3 = 0x1FE0, which
  // truncates to 0xE0.
  const uint8_t mask = static_cast<uint8_t>(0xFF00u >> rest);
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

bool TermdNetworkParse(std::string_view text, TermdNetwork* network) {
  const size_t slash = text.find('/');
  // Without a slash, `slash` is npos and the whole text is the address.
  const std::string address(text.substr(0, slash));
  TermdNetwork parsed;
  if (::inet_pton(AF_INET, address.c_str(), parsed.bytes.data()) == 1) {
    parsed.family = AF_INET;
    parsed.prefix = 32;
  } else if (::inet_pton(AF_INET6, address.c_str(), parsed.bytes.data()) == 1) {
    parsed.family = AF_INET6;
    parsed.prefix = 128;
  } else {
    return false;
  }
  if (slash != std::string_view::npos && !Prefix(text.substr(slash + 1), parsed.prefix, &parsed.prefix)) {
    return false;
  }
  // Clear the host bits, so that the network prints and compares as itself.
  const unsigned size = parsed.family == AF_INET ? 4 : 16;
  for (unsigned i = 0; i < size; ++i) {
    const unsigned first_bit = i * 8;
    if (first_bit >= parsed.prefix) {
      parsed.bytes[i] = 0;
    } else if (parsed.prefix - first_bit < 8) {
      // For a byte that the prefix splits, only its network bits are kept. For example, with
      // prefix 12, byte 1 (bits 8 to 15) is masked with 0xFF00 >> 4, which gives 0xF0.
      parsed.bytes[i] &= static_cast<uint8_t>(0xFF00u >> (parsed.prefix - first_bit));
    }
  }
  *network = parsed;
  return true;
}

std::string TermdNetworkText(const TermdNetwork& network) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(network.family, network.bytes.data(), text, sizeof text);
  return std::string(text) + "/" + std::to_string(network.prefix);
}

bool TermdAllowed(const std::vector<TermdNetwork>& allowed, const sockaddr* peer) {
  if (allowed.empty()) return true;
  int family = peer->sa_family;
  const uint8_t* bytes = nullptr;
  if (family == AF_INET) {
    bytes = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(peer)->sin_addr);
  } else if (family == AF_INET6) {
    const in6_addr* a = &reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr;
    bytes = a->s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(a)) {  // an IPv4 client of a dual-stack socket
      family = AF_INET;
      // The last four bytes of ::ffff:a.b.c.d are a.b.c.d, in the same order as sin_addr.
      bytes += 12;
    }
  } else {
    return false;
  }
  for (const TermdNetwork& n : allowed) {
    if (n.family == family && SamePrefix(n.bytes.data(), bytes, n.prefix)) return true;
  }
  return false;
}

}  // namespace velora::termd
