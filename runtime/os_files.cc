/*
 * Carries out file-system queries and changes for internal paths. Each path is turned into a
 * native one with NativePathExisting before the POSIX call. OsFindEntries splits a pattern into
 * folder and last name. A plain name gets a single status lookup; a wildcard name lists the
 * folder, keeps the matches and sorts them with NameOrder. StatInfo turns statx results into a
 * FileInfo, with local dates from OsLocalDateTime.
 */
#include "runtime/os_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "runtime/cp1252.h"
#include "runtime/native_path.h"
#include "runtime/wildcard.h"

namespace velora {
namespace {

// The FileInfo of the native path; false when nothing is there.
bool StatInfo(const std::string& native, std::string_view name, FileInfo* info) {
  // An empty native path stands for the current folder.
  struct statx sx;
  if (::statx(AT_FDCWD, native.empty() ? "." : native.c_str(), AT_STATX_SYNC_AS_STAT,
              STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return false;
  }
  *info = FileInfo{};
  info->size = static_cast<uint32_t>(sx.stx_size);
  const bool folder = S_ISDIR(sx.stx_mode);
  uint32_t attributes = folder ? kAttrFolder : kAttrFile;
  // The file is read-only only when no one (owner, group or others) has a write bit.
  if ((sx.stx_mode & 0222) == 0) attributes |= kAttrReadOnly;
  // Names starting with a dot count as hidden, apart from "." and "..".
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= kAttrHidden;
  info->attributes = attributes;
  // Not every file system keeps a birth time; the last write stands in for it.
  const int64_t born = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
  OsLocalDateTime(born, &info->created_date, &info->created_time);
  OsLocalDateTime(sx.stx_atime.tv_sec, &info->accessed_date, &info->accessed_time);
  OsLocalDateTime(sx.stx_mtime.tv_sec, &info->written_date, &info->written_time);
  return true;
}

// The last component of a native path ("/" itself for the root).
std::string LastName(const std::string& native) {
  if (native.empty()) return native;
  size_t end = native.size();
  while (end > 1 && native[end - 1] == '/') --end;
  const size_t slash = native.rfind('/', end - 1);
  if (slash == std::string::npos) return native.substr(0, end);
  if (end == 1) return native.substr(0, 1);
  return native.substr(slash + 1, end - slash - 1);
}

bool NameOrder(const OsEntry& a, const OsEntry& b) {
  const size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    // Upper-cased cp1252 bytes are compared, which ignores case; a name that is a prefix of
    // another sorts first.
    const unsigned char x = Cp1252Upper(static_cast<unsigned char>(a.name[i]));
    const unsigned char y = Cp1252Upper(static_cast<unsigned char>(b.name[i]));
    if (x != y) return x < y;
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  // Names equal apart from case fall back to byte order, so "A" precedes "a" and std::sort gets a
  // strict order.
  return a.name < b.name;
}

// Any nonzero C result becomes -1.
int Result(int rc) { return rc == 0 ? 0 : -1; }

}  // namespace

std::vector<OsEntry> OsFindEntries(StrDesc pattern) {
  std::vector<OsEntry> found;
  const std::string_view text = pattern.view();
  // An error descriptor or empty text yields no entries.
  if (!pattern.ok() || text.empty()) return found;
  // Split into the folder (with its separator or drive) and the last name.
  size_t cut = text.find_last_of("\\/");
  // In "C:\dir\*.txt" the cut lies after the last backslash, giving "*.txt". "C:*.txt" cuts after
  // the drive. "*.txt" cuts at 0, leaving an empty folder, so the current folder is listed.
  if (cut != std::string_view::npos) {
    ++cut;
  } else if (text.size() >= 2 && text[1] == ':') {
    cut = 2;
  } else {
    cut = 0;
  }
  const std::string_view name = text.substr(cut);
  if (!HasWildcards(name)) {
    // The name is resolved without regard to case, and LastName then yields the entry's name as
    // stored on disk.
    const std::string native = NativePathExisting(pattern);
    OsEntry entry;
    entry.name = Utf8ToCp1252(LastName(native));
    if (StatInfo(native, entry.name, &entry.info)) found.push_back(std::move(entry));
    return found;
  }
  // Only the folder part goes through the case-insensitive lookup; the last name is matched
  // against each entry by WildcardMatch.
  std::string folder = NativePathExisting(StrMake(text.data(), cut));
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return found;
  // The separator lets entry names be appended; an empty folder stays empty, so names stay
  // relative to the current folder.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    OsEntry entry;
    entry.name = Utf8ToCp1252(e->d_name);
    if (!WildcardMatch(name, entry.name)) continue;
    // An entry that vanished since the listing is left out.
    if (StatInfo(folder + e->d_name, entry.name, &entry.info)) found.push_back(std::move(entry));
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end(), NameOrder);
  return found;
}

bool OsExists(StrDesc name) {
  struct stat st;
  // lstat looks at a link itself, so a link whose target is missing still counts as existing.
  return ::lstat(NativePathExisting(name).c_str(), &st) == 0;
}

int OsMakeFolder(StrDesc folder) { return Result(::mkdir(NativePathExisting(folder).c_str(), 0777)); }

int OsRemoveFolder(StrDesc folder) { return Result(::rmdir(NativePathExisting(folder).c_str())); }

int OsRemoveFile(StrDesc name) { return Result(::unlink(NativePathExisting(name).c_str())); }

int OsRemoveOwnFile(StrDesc name) {
  const std::string native = NativePathExisting(name);
  struct stat st;
  // lstat examines the name itself, so a link is left alone even when it points to an own plain
  // file.
  if (::lstat(native.c_str(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return 1;
  return Result(::unlink(native.c_str()));
}

int OsResizeFile(StrDesc name, uint32_t size) {
  // Without O_CREAT a missing file fails with -1 instead of being created.
  const int fd = ::open(NativePathExisting(name).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int rc = ::ftruncate(fd, static_cast<off_t>(size));
  ::close(fd);
  return Result(rc);
}

int OsCreateFile(StrDesc name) {
  // O_EXCL makes the existence check and the creation one step, and it also fails when a link
  // stands at the name.
  const int fd = ::open(NativePathExisting(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // Only EEXIST counts as already present; every other error gives -1.
  if (fd < 0) return errno == EEXIST ? 1 : -1;
  ::close(fd);
  return 0;
}

int OsChangeFolder(StrDesc path) { return Result(::chdir(NativePathExisting(path).c_str())); }

std::string OsCurrentFolder() {
  char buffer[PATH_MAX];
  // A current folder that has been removed, or whose path is longer than PATH_MAX, gives an empty
  // result.
  if (::getcwd(buffer, sizeof buffer) == nullptr) return std::string();
  return InternalPath(buffer);
}

// The kernel's thread id, taken by system call.
uint32_t OsThreadNumber() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

// The date packs year, month and day as decimal digits. The milliseconds are whole seconds times
// 1000, so 14:30:05 gives 52205000.
void OsLocalDateTime(int64_t seconds, uint32_t* date, uint32_t* millis) {
  const time_t t = static_cast<time_t>(seconds);
  ::tzset();  // the zone may have changed since the last call
  struct tm local;
  // When the seconds cannot be converted, both results are 0.
  if (::localtime_r(&t, &local) == nullptr) {
    *date = 0;
    *millis = 0;
    return;
  }
  *date = static_cast<uint32_t>((local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday);
  *millis = static_cast<uint32_t>(local.tm_hour * 3600000 + local.tm_min * 60000 + local.tm_sec * 1000);
}

}  // namespace velora
