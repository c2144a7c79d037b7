/*
 * Runs the FTP channel's list operations: each call opens one FtpSession through FtpConnect,
 * splits the list into items and drives FtpLink's Download, Upload or Delete once per item. Remote
 * paths come from RemotePath, which turns '\' into '/', and downloads go to the item's name and
 * extension inside the local folder. A download lands in a uniquely named part file beside its
 * target and is renamed over it only when complete. Transfers stop at the first failing item,
 * while deletes log the failure and go on. FtpOptionsParse builds the FtpOptions that the connect
 * passes on to the link.
 */
#include "channels/ftp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>

#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/item_list.h"
#include "runtime/log.h"
#include "runtime/native_path.h"
#include "runtime/paths.h"
#include "runtime/scratch.h"
#include "runtime/str_format.h"
#include "runtime/strings.h"

namespace velora {
namespace {

// FtpLink takes std::string, so each descriptor's bytes are copied out here.
std::string Bytes(StrDesc s) { return std::string(s.view()); }

// The list's separator: a comma when the text holds one (a plain search), else ';'.
char ListSeparator(StrDesc list) { return StrFind(list, ',', 0, /*raw=*/true) != kNotFound ? ',' : ';'; }

void LogFailure(const char* what, StrDesc remote, const std::string& why) {
  // Checked first, so that a disabled trace costs no formatting; the scope releases the formatted
  // line once it is logged.
  if (!LogEnabled(false, kTraceTransfer)) return;
  ScratchScope scope;
  LogEvent(StrFormat(1024, StrLit("FTP %s %s failed: %s"), {what, remote, StrLit(why)}));
}

// A fresh file beside `native` to receive a download: "<folder>/.<name>.<pid>-<n>.part".
// Its descriptor, or -1.
int CreatePartFile(const std::string& native, std::string* part) {
  // Example: "/data/in/A.DAT" gives folder "/data/in" and name "A.DAT", so the part file is
  // "/data/in/.A.DAT.<pid>-0.part"; a leading-slash-only path keeps "/" as folder, and a bare name
  // uses ".".
  const size_t slash = native.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : native.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
  // O_EXCL makes an existing name fail with EEXIST, which moves on to the next n; any other open
  // error returns -1 at once.
  for (int n = 0; n < 100; ++n) {
    *part = folder + (folder.back() == '/' ? "." : "/.") + name + "." + std::to_string(::getpid()) + "-" +
            std::to_string(n) + ".part";
    const int fd = ::open(part->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  // All 100 names were taken.
  return -1;
}

// Fetches `wire` into the local file `local` (internal path). True when the local
// file now holds the whole remote file; otherwise it is as it was.
bool Fetch(FtpLink& link, const std::string& wire, StrDesc local) {
  const std::string native = NativePathExisting(local);
  std::string part;
  // The part file lives in the target's own folder, so the rename below replaces the target in one
  // step.
  const int fd = CreatePartFile(native, &part);
  if (fd < 0) return false;
  bool ok = link.Download(wire, fd);
  // A close that fails counts as a failed download, even when every byte was written.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(part.c_str(), native.c_str()) != 0) ok = false;
  // Any failure removes the part file, so the local file keeps its old content.
  if (!ok) ::unlink(part.c_str());
  return ok;
}

// Stores the local file `local` (internal path) as `wire`.
bool Store(FtpLink& link, const std::string& wire, StrDesc local) {
  const std::string native = NativePathExisting(local);
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Only a regular file is sent, and its fstat size is the size announced to the server; a folder
  // or device fails before the server is asked.
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                  link.Upload(wire, fd, static_cast<uint64_t>(st.st_size));
  ::close(fd);
  return ok;
}

// The remote path of an item: PathJoin(folder, item) with '/' for '\'. A copy.
StrDesc RemotePath(StrDesc folder, StrDesc item) {
  ScratchScope scope;
  return scope.Return(StrTranslate(PathJoin(folder, item), StrLit("\\"), StrLit("/")));
}

std::string Upper(std::string text) {
  // Each char goes through unsigned char, since std::toupper is undefined for the negative values
  // that bytes above 127 become.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  // Only spaces and tabs are stripped, and text of blanks alone gives "".
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

RuntimeError FtpOptionsParse(StrDesc text, FtpOptions* options) {
  // A text carrying an error returns that error unchanged.
  if (RuntimeError e = StrErrorOf(text)) return e;
  // Settings are parsed into a fresh copy, so a rejected setting leaves the caller's options as
  // they were.
  FtpOptions parsed;
  const std::string all = Bytes(text);
  size_t start = 0;
  // The bound is <= so that the last segment is read too: for "PASV;TLS=TRY" the segments are
  // "PASV" (start becomes 5) and "TLS=TRY" (start becomes 13, past the 12 bytes). An empty text
  // yields one empty segment and hence the defaults.
  while (start <= all.size()) {
    size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    const std::string setting = Trim(all.substr(start, end - start));
    start = end + 1;
    // Empty segments, as from ";;" or a trailing ';', are skipped.
    if (setting.empty()) continue;
    const size_t equals = setting.find('=');
    // Names compare without case, but values keep theirs; only the TLS mode is upper-cased before
    // comparing.
    const std::string name = Upper(Trim(setting.substr(0, equals)));
    const std::string value = equals == std::string::npos ? "" : Trim(setting.substr(equals + 1));
    bool ok = true;
    // Bare words must be one of the flags; a later flag overrides an earlier one, so "PASV;ACTIVE"
    // ends active.
    if (equals == std::string::npos) {
      if (name == "PASV" || name == "PASSIVE") {
        parsed.passive = true;
      } else if (name == "ACTIVE") {
        parsed.passive = false;
      } else {
        ok = false;
      }
    } else if (name == "TLS") {
      const std::string mode = Upper(value);
      if (mode == "OFF") {
        parsed.tls = FtpTls::kOff;
      } else if (mode == "TRY") {
        parsed.tls = FtpTls::kTry;
      } else if (mode == "REQUIRE") {
        parsed.tls = FtpTls::kRequire;
      } else {
        ok = false;
      }
    } else if (name == "TLSCA" && !value.empty()) {
      // The expanded path is turned into a native path held in the std::string ca_file before the
      // scope releases the scratch text.
      ScratchScope scope;
      const StrDesc expanded = PathExpand(StrCopy(StrLit(value)));
      ok = expanded.ok();
      if (ok) parsed.ca_file = NativePath(expanded);
    } else if (name == "TLSPIN" && value.compare(0, 8, "sha256//") == 0 && value.size() > 8) {
      parsed.pinned_key = value;
    } else {
      ok = false;
    }
    // The first rejected setting ends parsing with kErrData and the trimmed setting as detail;
    // settings after it are not read.
    if (!ok) {
      ScratchScope scope;
      return ErrorDetail(kErrData, StrConcatList({StrLit("TERMINAL_FTPMODE$: "), StrLit(setting)}));
    }
  }
  *options = parsed;
  return kOk;
}

FtpSession FtpConnect(StrDesc server, StrDesc user, StrDesc password, const FtpOptions& options) {
  FtpSession session;
  // A failed text leaves the session at its default kErrDeviceIo with no link.
  if (!server.ok() || !user.ok() || !password.ok()) return session;
  ScratchScope scope;
  const StrDesc host = StrTrim(ItemGet(server, ':', 1), 3);
  uint16_t port = kFtpDefaultPort;
  // The port is item 2 after ':'; any items beyond it are ignored.
  if (ItemCount(server, ':') >= 2) {
    port = static_cast<uint16_t>(StrToInt(StrNormWord(ItemGet(server, ':', 2))));
    // As with the Internet functions, port 0 stands for the service's own.
    if (port == 0) port = kFtpDefaultPort;
  }
  session.link = std::make_unique<FtpLink>();
  if (!session.link->Open(Bytes(host), port, Bytes(user), Bytes(password), options)) {
    // The session keeps kErrDeviceIo, and its link is dropped, so a failed connect holds no
    // handle.
    LogFailure("login", server, session.link->error());
    // The server and libcurl's reason, so that a refused AUTH TLS or a certificate
    // that does not verify is told apart from a wrong password.
    ErrorDetail(kErrDeviceIo, StrConcatList({server, StrLit(": "), StrLit(session.link->error())}));
    session.link.reset();
    return session;
  }
  // The error becomes 0 only here, after the link exists and logged in, so callers may use the
  // link whenever the error is 0.
  session.error = 0;
  return session;
}

RuntimeError FtpTransferList(FtpDirection direction, StrDesc server, StrDesc user, StrDesc password,
                             StrDesc local_folder, StrDesc remote_folder, StrDesc list,
                             const FtpOptions& options) {
  // A failed list is reported before any connection is made.
  if (RuntimeError e = StrErrorOf(list)) return e;
  FtpSession session = FtpConnect(server, user, password, options);
  if (session.error != 0) return session.error;
  // The separator is chosen once for the whole list.
  const char sep = ListSeparator(list);
  const uint16_t count = ItemCount(list, sep);
  for (uint16_t i = 1; i <= count; ++i) {
    // Each item's scratch texts are released before the next, so a long list does not fill the
    // scratch stack.
    ScratchScope scope;
    const StrDesc item = StrUnquote(ItemGet(list, sep, i));
    const StrDesc remote = RemotePath(remote_folder, item);
    // Only name and extension are kept, so a folder inside the item is dropped and the file lands
    // directly in the local folder.
    const StrDesc local = PathJoin(local_folder, PathPart(PathJoin(remote_folder, item), kPartName | kPartExt));
    const bool ok = remote.ok() && local.ok() &&
                    (direction == FtpDirection::kDownload ? Fetch(*session.link, Bytes(remote), local)
                                                          : Store(*session.link, Bytes(remote), local));
    // Returning drops the session, which closes the control connection.
    if (!ok) {
      LogFailure(direction == FtpDirection::kDownload ? "download" : "upload", remote,
                 session.link->error());
      // Whatever went wrong, the list reports the file it stopped at.
      return ErrorDetail(kErrFileNotFound, remote);
    }
  }
  return 0;
}

RuntimeError FtpDeleteList(StrDesc server, StrDesc user, StrDesc password, StrDesc remote_folder,
                           StrDesc list, const FtpOptions& options) {
  if (RuntimeError e = StrErrorOf(list)) return e;
  FtpSession session = FtpConnect(server, user, password, options);
  if (session.error != 0) return session.error;
  const char sep = ListSeparator(list);
  const uint16_t count = ItemCount(list, sep);
  for (uint16_t i = 1; i <= count; ++i) {
    ScratchScope scope;
    // An item whose remote path is a failed text is skipped without a log line.
    const StrDesc remote = RemotePath(remote_folder, StrUnquote(ItemGet(list, sep, i)));
    // A file that cannot be deleted does not stop the others.
    if (remote.ok() && !session.link->Delete(Bytes(remote))) {
      LogFailure("delete", remote, session.link->error());
    }
  }
  // Deletes that failed still return 0.
  return 0;
}

}  // namespace velora
