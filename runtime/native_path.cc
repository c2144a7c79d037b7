#include "runtime/native_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

#include "runtime/cp1252.h"
#include "runtime/wildcard.h"

namespace velora {
namespace {

bool IsDriveLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `folder` ("" for the current one) whose name equals `name` without
// regard to case; "" when there is none. Of several, the lowest in byte order wins,
// so that the choice does not depend on the order the folder lists them in.
std::string MatchNoCase(const std::string& folder, const std::string& name) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::string();
  std::string found = NativeMatchNoCase(fd, Utf8ToCp1252(name));
  ::close(fd);
  return found;
}

}  // namespace

std::string NativePath(StrDesc internal) {
  std::string_view in = internal.view();
  std::string prefix;
  if (in.size() >= 2 && in[1] == ':' && IsDriveLetter(in[0])) {
    const char var[] = {'V', 'E', 'L', 'O', 'R', 'A', '_', 'D', 'R', 'I', 'V', 'E', '_',
                        static_cast<char>(std::toupper(static_cast<unsigned char>(in[0]))), '\0'};
    if (const char* mapped = std::getenv(var); mapped != nullptr && *mapped != '\0') {
      prefix = mapped;
      while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
      // "X:name" is relative to the drive's folder just as "X:\name" is.
      const bool rooted = in.size() > 2 && (in[2] == '\\' || in[2] == '/');
      if (prefix == "/") {
        if (rooted) prefix.clear();
      } else if (in.size() > 2 && !rooted) {
        prefix += '/';
      }
    }
    in.remove_prefix(2);
  }
  std::string bytes(in);
  for (char& c : bytes) {
    if (c == '\\') c = '/';
  }
  return prefix + Cp1252ToUtf8(bytes);
}

std::string InternalPath(const std::string& native) {
  std::string bytes = Utf8ToCp1252(native);
  for (char& c : bytes) {
    if (c == '/') c = '\\';
  }
  return bytes;
}

std::string NativePathExisting(StrDesc internal) {
  const std::string path = NativePath(internal);
  if (path.empty() || Exists(path)) return path;
  // Walk the components; `done` is the resolved part, always ending in '/' or empty.
  std::string done;
  size_t at = 0;
  while (at < path.size() && path[at] == '/') done += path[at++];
  while (at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    std::string chosen = part;
    if (!part.empty() && part != "." && part != ".." && !Exists(done + part)) {
      chosen = MatchNoCase(done, part);
      if (chosen.empty()) return done + path.substr(at);  // missing from here on
    }
    done += chosen;
    if (end < path.size()) done += '/';
    at = end + 1;
  }
  return done;
}

std::string NativeMatchNoCase(int dir, std::string_view wanted) {
  // A descriptor of its own, so that the listing starts at the beginning.
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::string();
  DIR* list = ::fdopendir(fd);
  if (list == nullptr) {
    ::close(fd);
    return std::string();
  }
  std::string found;
  while (const dirent* e = ::readdir(list)) {
    const std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (!NameEqualNoCase(Utf8ToCp1252(entry), wanted)) continue;
    if (found.empty() || entry < found) found = entry;
  }
  ::closedir(list);
  return found;
}

}  // namespace velora
