// NetWait: the one way the remote channels wait.
//
// Every pause of the channels (a receive's retry schedule, a send's would-block pause,
// the connect readiness test, the protocol's block, big and connection delays) goes
// through the installed wait function, so a test can count the pauses and skip the
// time instead of measuring it. The default waits on the socket with poll, so a
// pause for data or room ends as soon as the socket is ready.
#ifndef VELORA_CHANNELS_NET_WAIT_H_
#define VELORA_CHANNELS_NET_WAIT_H_

#include <cstdint>

namespace velora {

// Waits at most `ms` milliseconds for `fd` to be ready for `events` (POLLIN,
// POLLOUT); with fd < 0 it simply pauses `ms`. Returns poll's answer: above 0 when
// ready (including a peer that closed or a pending socket error), 0 when not, below
// 0 on failure (errno set). A plain pause returns 0.
using NetWaitFn = int (*)(int fd, short events, uint32_t ms);

// Installs `fn` for every later wait of the process; null restores the default.
void NetWaitInstall(NetWaitFn fn);
// The default: poll, or nanosleep for a plain pause (both resumed after a signal).
int NetWaitPoll(int fd, short events, uint32_t ms);

// Through the installed function.
int NetWait(int fd, short events, uint32_t ms);
inline void NetPause(uint32_t ms) { NetWait(-1, 0, ms); }

}  // namespace velora

#endif  // VELORA_CHANNELS_NET_WAIT_H_
