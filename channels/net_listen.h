// The listening side of TCP, for the terminal server and for test peers.
//
// Plain descriptors: no socket table, no runtime session, usable from any thread.
// Accepted sockets are blocking and carry TCP_NODELAY like the client's.
#ifndef VELORA_CHANNELS_NET_LISTEN_H_
#define VELORA_CHANNELS_NET_LISTEN_H_

#include <cstdint>

namespace velora {

// A socket listening on `address` (dotted IPv4, or IPv6 text such as "::1"; "::"
// takes IPv4 clients too, as mapped addresses, unless the system is set to IPv6
// only) and `port` (0: a free port chosen by the system), with `backlog` pending
// connections. Returns the descriptor, or -1
// with errno set; `*bound_port` (when given) receives the port listened on.
int NetListen(const char* address, uint16_t port, int backlog, uint16_t* bound_port);

// Accepts one connection, waiting at most `timeout_ms` (-1: without limit). Returns
// the connected descriptor, or -1 (errno ETIMEDOUT when none came in time).
int NetAccept(int listener, int timeout_ms);

// Sets TCP_NODELAY on a connected socket; 0 or -1.
int NetSetNoDelay(int fd);

}  // namespace velora

#endif  // VELORA_CHANNELS_NET_LISTEN_H_
