// ExprFile: files of expressions, one expression part per line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "lang/expr.h"
#include "lang/expr_internal.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/native_path.h"
#include "runtime/params.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace expr_internal {

StrDesc ExprFilePath(StrDesc path) {
  return PathJoin(RegRead(kRegSession, kSlotDefaultFolder), PathExpand(path));
}

RuntimeError ExprFileBytes(StrDesc resolved, StrDesc* bytes) {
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
  *bytes = StrTrimEol(StrMake(at, got));
  return 0;
}

RuntimeError ExprFileText(StrDesc resolved, StrDesc* text) {
  StrDesc body;
  if (RuntimeError e = ExprFileBytes(resolved, &body)) return e;
  // Join the lines with ';', skipping blank ones: an empty part would end the run
  // there and lose every line after it. The joined text is never longer than the
  // file, so it is built in place over the bytes read.
  char* at = const_cast<char*>(body.ptr);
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
  *text = StrMake(at, out);
  return 0;
}

}  // namespace expr_internal

namespace {

// The lines of `body` (LF or CR LF ends), each written by `each(line, number)` until
// it returns non-zero, which is returned.
template <typename Fn>
RuntimeError ForEachLine(StrDesc body, Fn each) {
  uint32_t start = 0;
  for (uint32_t number = 1; start <= body.len; ++number) {
    const void* lf = start < body.len ? std::memchr(body.ptr + start, '\n', body.len - start) : nullptr;
    const uint32_t end = lf == nullptr ? body.len : static_cast<uint32_t>(static_cast<const char*>(lf) - body.ptr);
    const uint32_t cut = end > start && body.ptr[end - 1] == '\r' ? end - 1 : end;
    if (RuntimeError e = each(StrMake(body.ptr + start, cut - start), number)) return e;
    start = end + 1;
  }
  return 0;
}

// Whether a line closes every quote and parenthesis it opens, and closes none it did
// not open: then it is a whole expression part, and running it alone does what
// running it among the others joined with ';' does.
bool SelfContained(StrDesc line) {
  int32_t depth = 0;
  for (uint32_t i = 0; i < line.len; ++i) {
    const char c = line.ptr[i];
    if (c == '\'' || c == '"') {
      const void* close = i + 1 < line.len ? std::memchr(line.ptr + i + 1, c, line.len - i - 1) : nullptr;
      if (close == nullptr) return false;
      i = static_cast<uint32_t>(static_cast<const char*>(close) - line.ptr);
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth < 0) {
      return false;
    }
  }
  return depth == 0;
}

// Runs the file's lines one by one, so that a failure can name its line; the first
// status of 122 and above stops, as it stops the parts of one expression.
RuntimeError RunLines(StrDesc resolved, StrDesc body) {
  RuntimeError failed = 0;
  uint32_t at = 0;
  ForEachLine(body, [&](StrDesc line, uint32_t number) -> RuntimeError {
    if (StrTrim(line, 3).len == 0) return 0;  // a blank line is no part: skip it
    ScratchScope scope;
    const RuntimeError kind = ExprEval(line);
    if (kind < kErrCancelled) return 0;
    failed = kind;
    at = number;
    return kind;
  });
  if (failed < kFirstError) return 0;
  return ErrorAtLine(failed, resolved, at);
}

}  // namespace

RuntimeError ExprFile(StrDesc path, bool must_exist) {
  ScratchScope scope;
  const StrDesc resolved = expr_internal::ExprFilePath(path);
  if (!resolved.ok()) return StrErrorOf(resolved);
  StrDesc body;
  RuntimeError rc = expr_internal::ExprFileBytes(resolved, &body);
  // A file of nothing but line ends, blanks and tabs holds no assignment: it counts as missing.
  if (rc == 0 && body.view().find_first_not_of(" \t\r\n") == std::string_view::npos) rc = kErrFileNotFound;
  if (rc == kErrFileNotFound) {
    if (!must_exist) return 0;
    ErrorRaise(kErrFileNotFound, kSubExpExec);
    return ErrorDetail(kErrFileNotFound, resolved);
  }
  if (rc != 0) {
    ErrorRaise(rc, kSubExpExec);
    return ErrorDetail(rc, resolved);
  }
  // Parentheses that do not balance over the whole file fail before anything runs; a
  // part that goes on over several lines runs joined with the rest.
  bool by_line = true;
  ForEachLine(body, [&by_line](StrDesc line, uint32_t) -> RuntimeError {
    by_line = by_line && SelfContained(line);
    return by_line ? 0 : 1;
  });
  if (by_line) return RunLines(resolved, body);
  StrDesc text;
  rc = expr_internal::ExprFileText(resolved, &text);
  if (rc != 0) return rc;
  return ExprRun(text);
}

}  // namespace velora
