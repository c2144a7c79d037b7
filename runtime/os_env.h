// The operating-system environment under the path rules (runtime/paths.h):
// environment variables, the temporary folder, the user's special folders and the
// clock. Values come back as native text (UTF-8); the caller converts.
#ifndef VELORA_RUNTIME_OS_ENV_H_
#define VELORA_RUNTIME_OS_ENV_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace velora {

// The variable's value; false (and `*value` emptied) when it is not set.
bool OsGetEnv(std::string_view name, std::string* value);
// The folder for temporary files: TEMP, else TMPDIR, else "/tmp".
std::string OsTempFolder();
// The folder of a special folder name ("WIN_DESKTOP", "WIN_PERSONAL", ...), from the
// XDG base and user directories; empty for a name this system has no folder for.
std::string OsShellFolder(std::string_view name);

// Seconds since 1970, from the clock in use.
int64_t OsNow();
// Replaces the clock (null: the system clock again). For tests.
void OsSetClock(int64_t (*clock)());
// How many CPUs the process may run on (its affinity mask; 1 when it cannot tell).
int OsCpusAvailable();

}  // namespace velora

#endif  // VELORA_RUNTIME_OS_ENV_H_
