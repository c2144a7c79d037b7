#include "tools/termd/termd_root.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "runtime/native_path.h"

namespace velora::termd {
namespace {

// The real path of `native`, or "" when it cannot be had.
std::string RealPath(const std::string& native) {
  char* real = ::realpath(native.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string out(real);
  std::free(real);
  return out;
}

bool Within(const std::string& root, const std::string& real) {
  if (real == root) return true;
  if (root == "/") return !real.empty() && real[0] == '/';
  return real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/';
}

}  // namespace

RuntimeError TermdRootOpen(const std::string& folder, TermdRoot* root) {
  const std::string real = RealPath(folder.empty() ? "." : folder);
  struct stat st {};
  if (real.empty() || ::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 164;
  const std::string internal = InternalPath(real);
  // Every path served is built from the internal form, so it must lead back here.
  if (NativePath(StrLit(internal)) != real || internal.size() > 0x8000) return 163;
  root->native = real;
  root->internal = internal;
  return 0;
}

bool TermdInsideRoot(const TermdRoot& root, const std::string& native) {
  std::string probe = native;
  struct stat st {};
  while (::lstat(probe.c_str(), &st) != 0) {
    const size_t slash = probe.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return false;
    probe.resize(slash);
  }
  // A link that leads nowhere cannot be shown to stay inside.
  const std::string real = RealPath(probe);
  return !real.empty() && Within(root.native, real);
}

TermdPath TermdResolve(const TermdRoot& root, std::string_view path) {
  TermdPath out;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    path.remove_prefix(2);
  }
  std::vector<std::string_view> items;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find_first_of("\\/", at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view item = path.substr(at, end - at);
    at = end + 1;
    if (item.empty() || item == ".") continue;
    if (item == "..") {
      if (items.empty()) {
        out.error = kErrRefused;
        return out;
      }
      items.pop_back();
      continue;
    }
    for (const char c : item) {
      if (static_cast<unsigned char>(c) < 0x20) {
        out.error = kErrRefused;
        return out;
      }
    }
    items.push_back(item);
  }
  for (const std::string_view item : items) {
    if (!out.relative.empty()) out.relative += '\\';
    out.relative += item;
  }
  out.internal = root.internal;
  if (!out.relative.empty()) {
    if (out.internal.back() != '\\') out.internal += '\\';
    out.internal += out.relative;
  }
  if (out.internal.size() > kMaxStrLen) {
    out.error = kErrRefused;
    return out;
  }
  out.native = NativePathExisting(StrLit(out.internal));
  if (!TermdInsideRoot(root, out.native)) out.error = kErrRefused;
  return out;
}

}  // namespace velora::termd
