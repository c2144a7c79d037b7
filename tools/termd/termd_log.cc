/*
 * Writes log lines to a descriptor, each stamped with the local time and the process id. The
 * client's text passes through TermdLogSafe first.
 */
#include "tools/termd/termd_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "runtime/cp1252.h"

namespace velora::termd {

std::string TermdLogSafe(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Control bytes are escaped before the cp1252-to-UTF-8 conversion, so the escape itself is
    // plain ASCII. For example, byte 0x0A becomes the four characters \x0A.
    if (b < 0x20 || b == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      clean += hex;
    } else {
      clean += c;
    }
  }
  return Cp1252ToUtf8(clean);
}

void TermdLog(int fd, std::string_view who, std::string_view text) {
  if (fd < 0) return;
  char stamp[32] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = stamp;
  line += " [" + std::to_string(::getpid()) + "] ";
  line += who;
  line += ' ';
  line += TermdLogSafe(text);
  line += '\n';
  size_t done = 0;
  // Partial writes are resumed, and EINTR is retried. A zero write or any other error drops the
  // rest of the line.
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // a log that cannot be written does not stop the service
    }
  }
}

}  // namespace velora::termd
