/*
 * Turns names and values into quoted pieces of SQL or libpq connection text in scratch memory.
 * Each function first counts the exact output length, reserves that many bytes through Reserve
 * (which refuses anything past the string limit), then fills the buffer in a second pass that
 * writes exactly that count. An error descriptor given as input is returned untouched before
 * anything is reserved.
 */
#include "data/sql_text.h"

#include <cstring>

#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/scratch.h"

namespace velora {
namespace {

// The text up to its first NUL byte.
StrDesc UpToNul(StrDesc text) {
  // memchr runs only on a non-empty text, so an empty descriptor's pointer is never read.
  const void* nul = text.len > 0 ? std::memchr(text.ptr, '\0', text.len) : nullptr;
  return nul == nullptr ? text : StrMake(text.ptr, static_cast<size_t>(static_cast<const char*>(nul) - text.ptr));
}

// Reserves `len` bytes on the scratch stack; 146 (recorded) past the string limit.
char* Reserve(uint32_t len, uint32_t subsystem, RuntimeError* err) {
  if (len > kMaxStrLen) {
    *err = ErrorRaise(kErrTooLong, subsystem);
    return nullptr;
  }
  return ScratchReserve(len, err);
}

}  // namespace

StrDesc SqlIdentifier(StrDesc name) {
  if (!name.ok()) return name;
  // Two surrounding quotes plus one extra byte per embedded quote: a"b (3 bytes) needs 2+3+1 = 6
  // bytes and becomes "a""b".
  uint32_t len = 2u + name.len;
  for (uint16_t i = 0; i < name.len; ++i) len += name[i] == '"' ? 1u : 0u;
  RuntimeError err = kOk;
  char* out = Reserve(len, kSubSqlExec, &err);
  if (out == nullptr) return StrError(err);
  uint32_t n = 0;
  out[n++] = '"';
  for (uint16_t i = 0; i < name.len; ++i) {
    if (name[i] == '"') out[n++] = '"';
    out[n++] = name[i];
  }
  out[n++] = '"';
  return StrMake(out, n);
}

StrDesc SqlLiteral(StrDesc text) {
  if (!text.ok()) return text;
  const StrDesc value = UpToNul(text);
  bool escaped = false;
  // Lengths are counted on the value cut at its first NUL, the same value the second loop writes.
  uint32_t len = 2u + value.len;
  for (uint16_t i = 0; i < value.len; ++i) {
    const char c = value[i];
    if (c == '\\') {
      len += 1;  // "\\"
    } else if (c == '\'' || c == '"') {
      len += 3;  // "\x27", "\x22"
    } else {
      continue;
    }
    escaped = true;
  }
  // Example: O'Brien (7 bytes) counts 2+7+3 = 12, plus the E gives 13: E'O\x27Brien'.
  if (escaped) ++len;  // the E
  RuntimeError err = kOk;
  char* out = Reserve(len, kSubSqlExec, &err);
  if (out == nullptr) return StrError(err);
  uint32_t n = 0;
  if (escaped) out[n++] = 'E';
  out[n++] = '\'';
  for (uint16_t i = 0; i < value.len; ++i) {
    const char c = value[i];
    if (escaped && c == '\\') {
      out[n++] = '\\';
      out[n++] = '\\';
    } else if (escaped && (c == '\'' || c == '"')) {
      // Hexadecimal escapes rather than a doubled quote: the constant then holds no
      // quote character at all, whichever way a later reader splits it.
      std::memcpy(out + n, c == '\'' ? "\\x27" : "\\x22", 4);
      n += 4;
    } else {
      out[n++] = c;
    }
  }
  out[n++] = '\'';
  return StrMake(out, n);
}

StrDesc SqlConnValue(StrDesc text) {
  if (!text.ok()) return text;
  uint32_t len = 2u + text.len;
  // Example: it's (4 bytes) counts 2+4+1 = 7 and becomes 'it\'s'.
  for (uint16_t i = 0; i < text.len; ++i) len += text[i] == '\\' || text[i] == '\'' ? 1u : 0u;
  RuntimeError err = kOk;
  char* out = Reserve(len, kSubSqlConnect, &err);
  if (out == nullptr) return StrError(err);
  uint32_t n = 0;
  out[n++] = '\'';
  for (uint16_t i = 0; i < text.len; ++i) {
    if (text[i] == '\\' || text[i] == '\'') out[n++] = '\\';
    out[n++] = text[i];
  }
  out[n++] = '\'';
  return StrMake(out, n);
}

}  // namespace velora
