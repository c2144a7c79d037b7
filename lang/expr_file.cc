// ExprFile: files of expressions, one expression part per line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lang/expr.h"
#include "lang/expr_internal.h"
#include "runtime/errors.h"
#include "runtime/native_path.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace expr_internal {

StrDesc ExprFilePath(StrDesc path) {
  return PathJoin(RegRead(kRegSession, kSlotDefaultFolder), PathExpand(path));
}

RuntimeError ExprFileText(StrDesc resolved, StrDesc* text) {
  if (!resolved.ok()) return StrErrorOf(resolved);
  const int fd = ::open(NativePathExisting(resolved).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 164;
  struct stat st = {};
  RuntimeError rc = 0;
  if (::fstat(fd, &st) != 0) {
    rc = 131;
  } else if (S_ISDIR(st.st_mode)) {
    rc = 164;
  } else if (st.st_size > static_cast<off_t>(kMaxStrLen)) {
    rc = 146;
  }
  char* at = nullptr;
  uint32_t got = 0;
  if (rc == 0) {
    at = ScratchReserve(static_cast<uint32_t>(st.st_size), &rc);
  }
  while (rc == 0 && got < static_cast<uint32_t>(st.st_size)) {
    const ssize_t n = ::read(fd, at + got, static_cast<size_t>(st.st_size) - got);
    if (n < 0) rc = 131;
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  ::close(fd);
  if (rc != 0) return rc;
  ScratchScope scope;
  StrDesc body = StrTrimEol(StrMake(at, got));
  body = StrReplace(body, StrLit("\r\n"), StrLit(";"), true);
  body = StrReplace(body, StrLit("\n"), StrLit(";"), true);
  if (!body.ok()) return StrErrorOf(body);
  *text = scope.Return(body);
  return StrErrorOf(*text);
}

}  // namespace expr_internal

RuntimeError ExprFile(StrDesc path, bool must_exist) {
  ScratchScope scope;
  const StrDesc resolved = expr_internal::ExprFilePath(path);
  if (!resolved.ok()) return StrErrorOf(resolved);
  StrDesc text;
  RuntimeError rc = expr_internal::ExprFileText(resolved, &text);
  if (rc == 0 && text.len == 0) rc = 164;
  if (rc == 164) {
    if (!must_exist) return 0;
    ErrorRaise(164, kSubExpExec);
    return ErrorDetail(164, resolved);
  }
  if (rc != 0) {
    ErrorRaise(rc, kSubExpExec);
    return ErrorDetail(rc, resolved);
  }
  return ExprRun(text);
}

}  // namespace velora
