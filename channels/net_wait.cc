/*
 * Sends every channel pause through one replaceable function pointer. The default polls the
 * descriptor against a steady-clock deadline, so a poll interrupted by a signal waits again only
 * for the time that is left.
 */
#include "channels/net_wait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <ctime>

namespace velora {
namespace {

NetWaitFn g_wait = nullptr;

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, 0 once it has passed.
int Remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

void NetWaitInstall(NetWaitFn fn) { g_wait = fn; }

int NetWaitPoll(int fd, short events, uint32_t ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  if (fd < 0) {
    // nanosleep writes the unslept rest into left, so a pause interrupted by a signal resumes with
    // what remains. For example, 1,500 ms starts as 1 s plus 500,000,000 ns.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return 0;
  }
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, Remaining(deadline));
    if (n >= 0 || errno != EINTR) return n;
  }
}

int NetWait(int fd, short events, uint32_t ms) {
  return g_wait != nullptr ? g_wait(fd, events, ms) : NetWaitPoll(fd, events, ms);
}

}  // namespace velora
