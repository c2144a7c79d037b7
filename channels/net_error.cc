/*
 * Keeps the last socket failure in two globals: an errno value or a getaddrinfo code, plus a flag
 * telling which. The value is turned into a subcode only when asked. NetNoteLookupError notes the
 * errno instead of EAI_SYSTEM, so through these functions the flag always selects the right table.
 */
#include "channels/net_error.h"

#include <netdb.h>

#include <cerrno>

namespace velora {
namespace {

// The sockets layer is used by one thread at a time (the interactive one).
int g_last_error = 0;
bool g_last_is_lookup = false;

}  // namespace

uint16_t NetErrnoSubcode(int error) {
  switch (error) {
    case EINTR: return 1110;
    case EFAULT: return 1109;
    case EINVAL: return 1108;
    case EAGAIN: return 1111;
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK: return 1111;
#endif
    case EINPROGRESS:
    case EALREADY: return 1107;
    case ENETDOWN: return 1102;
    // An unmapped error passes through as its own subcode, cast to 16 bits.
    default: return static_cast<uint16_t>(error);
  }
}

uint16_t NetLookupSubcode(int code) {
  switch (code) {
    case EAI_NONAME: return 1103;
    case EAI_AGAIN: return 1104;
    case EAI_FAIL: return 1105;
#ifdef EAI_NODATA
    case EAI_NODATA: return 1106;
#endif
    case EAI_SYSTEM: return NetErrnoSubcode(errno);
    default: return static_cast<uint16_t>(code);
  }
}

void NetNoteError(int error) {
  g_last_error = error;
  g_last_is_lookup = false;
}

void NetNoteLookupError(int code) {
  if (code == EAI_SYSTEM) return NetNoteError(errno);
  g_last_error = code;
  g_last_is_lookup = true;
}

uint16_t NetErrorSubcode() {
  return g_last_is_lookup ? NetLookupSubcode(g_last_error) : NetErrnoSubcode(g_last_error);
}

int NetLastSystemError() { return g_last_error; }

}  // namespace velora
