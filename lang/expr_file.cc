// ExprFile: files of expressions, one expression part per line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "lang/expr.h"
#include "lang/expr_internal.h"
#include "runtime/error_codes.h"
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
  if (fd < 0) return kErrFileNotFound;
  struct stat st = {};
  RuntimeError rc = 0;
  if (::fstat(fd, &st) != 0) {
    rc = kErrFileIo;
  } else if (S_ISDIR(st.st_mode)) {
    rc = kErrFileNotFound;
  } else if (st.st_size > static_cast<off_t>(kMaxStrLen)) {
    rc = kErrTooLong;
  }
  char* at = nullptr;
  uint32_t got = 0;
  if (rc == 0) {
    at = ScratchReserve(static_cast<uint32_t>(st.st_size), &rc);
  }
  while (rc == 0 && got < static_cast<uint32_t>(st.st_size)) {
    const ssize_t n = ::read(fd, at + got, static_cast<size_t>(st.st_size) - got);
    if (n < 0) rc = kErrFileIo;
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  ::close(fd);
  if (rc != 0) return rc;
  // Join the lines with ';', skipping blank ones: an empty part would end the run
  // there and lose every line after it. The joined text is never longer than the
  // file, so it is built in place over the bytes read.
  const StrDesc body = StrTrimEol(StrMake(at, got));
  uint32_t out = 0;
  uint32_t i = 0;
  while (i < body.len) {
    const void* nl = std::memchr(body.ptr + i, '\n', body.len - i);
    const uint32_t end = nl == nullptr ? body.len : static_cast<uint32_t>(static_cast<const char*>(nl) - body.ptr);
    const StrDesc line = StrTrimEol(StrMake(body.ptr + i, end - i));
    if (StrTrim(line, 3).len > 0) {
      if (out > 0) at[out++] = ';';
      std::memmove(at + out, line.ptr, line.len);
      out += line.len;
    }
    i = end + 1;
  }
  *text = ScratchReturn(static_cast<ScratchMark>(ScratchGetMark() - 1), StrMake(at, out));
  return StrErrorOf(*text);
}

}  // namespace expr_internal

RuntimeError ExprFile(StrDesc path, bool must_exist) {
  ScratchScope scope;
  const StrDesc resolved = expr_internal::ExprFilePath(path);
  if (!resolved.ok()) return StrErrorOf(resolved);
  StrDesc text;
  RuntimeError rc = expr_internal::ExprFileText(resolved, &text);
  if (rc == 0 && text.len == 0) rc = kErrFileNotFound;
  if (rc == kErrFileNotFound) {
    if (!must_exist) return 0;
    ErrorRaise(kErrFileNotFound, kSubExpExec);
    return ErrorDetail(kErrFileNotFound, resolved);
  }
  if (rc != 0) {
    ErrorRaise(rc, kSubExpExec);
    return ErrorDetail(rc, resolved);
  }
  return ExprRun(text);
}

}  // namespace velora
