#include "runtime/native_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <strings.h>

#include "runtime/cp1252.h"

namespace velora {
namespace {

bool IsDriveLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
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
      if (in.size() > 2 && in[2] != '\\' && in[2] != '/') prefix += '/';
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
  std::string path = NativePath(internal);
  if (path.empty() || Exists(path)) return path;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return path;
  std::string found;
  while (const dirent* e = ::readdir(dir)) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(dir);
  if (found.empty()) return path;
  return slash == std::string::npos ? found : path.substr(0, slash + 1) + found;
}

}  // namespace velora
