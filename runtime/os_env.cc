#include "runtime/os_env.h"

#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace velora {
namespace {

int64_t SystemClock() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t (*g_clock)() = SystemClock;

std::string Home() {
  std::string home;
  if (OsGetEnv("HOME", &home) && !home.empty()) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return std::string();
}

// An XDG base folder: the variable when it holds an absolute path, else the default
// below the home folder.
std::string BaseDir(std::string_view var, std::string_view below_home) {
  std::string value;
  if (OsGetEnv(var, &value) && !value.empty() && value[0] == '/') return value;
  const std::string home = Home();
  return home.empty() ? std::string() : home + "/" + std::string(below_home);
}

// The value of `key` (such as "XDG_DESKTOP_DIR") in user-dirs.dirs, where lines read
// XDG_DESKTOP_DIR="$HOME/Desktop"; false when the file or the line is missing.
bool UserDirsEntry(std::string_view key, std::string* value) {
  const std::string config = BaseDir("XDG_CONFIG_HOME", ".config");
  if (config.empty()) return false;
  std::FILE* f = std::fopen((config + "/user-dirs.dirs").c_str(), "r");
  if (f == nullptr) return false;
  bool found = false;
  char line[4096];
  while (!found && std::fgets(line, sizeof line, f) != nullptr) {
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (text.size() <= key.size() || text.substr(0, key.size()) != key || text[key.size()] != '=') continue;
    text.remove_prefix(key.size() + 1);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    std::string path;
    if (text.substr(0, 5) == "$HOME") {
      path = Home() + std::string(text.substr(5));
    } else if (!text.empty() && text[0] == '/') {
      path = std::string(text);
    } else {
      continue;  // only absolute and $HOME-relative paths are valid
    }
    *value = path;
    found = true;
  }
  std::fclose(f);
  return found;
}

// A user folder ("DESKTOP", "DOCUMENTS", "TEMPLATES"): the variable XDG_<name>_DIR,
// then user-dirs.dirs, then `fallback` below the home folder ("." for the home
// folder itself, "" for none).
std::string UserDir(std::string_view name, std::string_view fallback) {
  const std::string key = "XDG_" + std::string(name) + "_DIR";
  std::string value;
  if (OsGetEnv(key, &value) && !value.empty()) return value;
  if (UserDirsEntry(key, &value)) return value;
  if (fallback.empty()) return std::string();
  const std::string home = Home();
  if (home.empty()) return home;
  return fallback == "." ? home : home + "/" + std::string(fallback);
}

}  // namespace

bool OsGetEnv(std::string_view name, std::string* value) {
  const std::string key(name);
  const char* v = std::getenv(key.c_str());
  value->assign(v != nullptr ? v : "");
  return v != nullptr;
}

std::string OsTempFolder() {
  std::string value;
  if (OsGetEnv("TEMP", &value) && !value.empty()) return value;
  if (OsGetEnv("TMPDIR", &value) && !value.empty()) return value;
  return "/tmp";
}

std::string OsShellFolder(std::string_view name) {
  if (name == "WIN_DESKTOP" || name == "WIN_DESKTOPDIRECTORY") return UserDir("DESKTOP", "Desktop");
  if (name == "WIN_PERSONAL") return UserDir("DOCUMENTS", ".");
  if (name == "WIN_TEMPLATES") return UserDir("TEMPLATES", "");
  if (name == "WIN_APPDATA") return BaseDir("XDG_CONFIG_HOME", ".config");
  if (name == "WIN_INTERNET_CACHE") return BaseDir("XDG_CACHE_HOME", ".cache");
  if (name == "WIN_STARTUP") {
    const std::string config = BaseDir("XDG_CONFIG_HOME", ".config");
    return config.empty() ? config : config + "/autostart";
  }
  if (name == "WIN_PROGRAMS") {
    const std::string data = BaseDir("XDG_DATA_HOME", ".local/share");
    return data.empty() ? data : data + "/applications";
  }
  if (name == "WIN_COMMON_STARTUP") return "/etc/xdg/autostart";
  if (name == "WIN_COMMON_PROGRAMS") return "/usr/share/applications";
  if (name == "WIN_FONTS") return "/usr/share/fonts";
  // Virtual folders (printers, network, recycle bin, ...) and those this system has
  // no counterpart for.
  return std::string();
}

int64_t OsNow() { return g_clock(); }

void OsSetClock(int64_t (*clock)()) { g_clock = clock != nullptr ? clock : SystemClock; }

int OsCpusAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

}  // namespace velora
