// The last failure of a socket call and the subcodes under which it is reported.
//
// The sockets layer notes the system error of every call that fails (an errno value,
// or a name look-up's code); errors are then shown by subcode. The subcodes are
// those of the protocol's own error table, so that a log line reads the same on every
// platform: EINTR 1110, EFAULT 1109, EINVAL 1108, EWOULDBLOCK 1111, EINPROGRESS and
// EALREADY 1107, ENETDOWN 1102; a look-up's "no such host" 1103, "try again" 1104,
// "non-recoverable" 1105, "no address" 1106. Any other error is its own subcode.
#ifndef VELORA_CHANNELS_NET_ERROR_H_
#define VELORA_CHANNELS_NET_ERROR_H_

#include <cstdint>

namespace velora {

// Subsystem numbers of the sockets layer beside those of the runtime's list.
inline constexpr uint32_t kSubNetHostLookup = 1001;
inline constexpr uint32_t kSubNetSocketWait = 1002;

// The subcode of an errno value.
uint16_t NetErrnoSubcode(int error);
// The subcode of a getaddrinfo code (EAI_*).
uint16_t NetLookupSubcode(int code);

// Notes a failed call: an errno value (0 for a peer that closed the connection), or a
// look-up code.
void NetNoteError(int error);
void NetNoteLookupError(int code);
// The subcode of the last noted failure.
uint16_t NetErrorSubcode();
// The last noted failure as the system gave it.
int NetLastSystemError();

}  // namespace velora

#endif  // VELORA_CHANNELS_NET_ERROR_H_
