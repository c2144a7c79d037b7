// The file handle table and the built-in functions on files: FN#FLEN, READ$ and
// WRITE.
#include "lang/builtin_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "lang/builtin_impls.h"
#include "lang/var_files.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/hooks.h"
#include "runtime/native_path.h"
#include "runtime/paths.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/session.h"
#include "runtime/strings.h"
#include "runtime/variables.h"
#include "runtime/wildcard.h"

namespace velora {

using builtin_internal::ArgWhole;
using builtin_internal::KeywordIs;
using builtin_internal::ReturnNumber;
using builtin_internal::ReturnString;

namespace {

// Slots 3 and up; 0 to 2 are the standard streams and are not stored.
std::FILE* g_streams[kFileHandles] = {};

// _SAFE: with kSafeOn set, a file may be written only when kSafeWrite is set too and
// its path lies inside the default folder.
constexpr uint16_t kSafeOn = 0x100;
constexpr uint16_t kSafeWrite = 0x200;

// WRITE's positions that are no offsets.
constexpr int64_t kWriteAppend = -1;
constexpr int64_t kWriteVariables = -2;
constexpr int64_t kWriteCreate = -3;

// The end-of-file mark that READ$ gives for a handle at its end.
constexpr char kEofMark = '\x1A';

// The byte after which a file may begin when a name starts with the folder `folder`.
bool EndsFolder(char c) { return c == '\\' || c == '/' || c == ':'; }
unsigned char Fold(unsigned char c) { return c == '/' ? '\\' : Cp1252Upper(c); }

// Whether `path` lies inside `folder`, comparing without regard to case or to the
// kind of slash, and holds no ".." item that could climb out of it again.
bool InsideFolder(StrDesc path, StrDesc folder) {
  if (folder.len == 0 || path.len < folder.len) return false;
  for (uint16_t i = 0; i < folder.len; ++i) {
    if (Fold(path[i]) != Fold(folder[i])) return false;
  }
  if (path.len > folder.len && !EndsFolder(folder.ptr[folder.len - 1]) && !EndsFolder(path.ptr[folder.len])) {
    return false;
  }
  for (uint32_t start = 0; start <= path.len;) {
    uint32_t end = start;
    while (end < path.len && !EndsFolder(path.ptr[end])) ++end;
    if (end - start == 2 && path.ptr[start] == '.' && path.ptr[start + 1] == '.') return false;
    start = end + 1;
  }
  return true;
}

// 0 when _SAFE lets `path` be written; 175 otherwise.
RuntimeError SafeWrite(StrDesc path) {
  const uint16_t safe = static_cast<uint16_t>(VarIntRead(kSysSafe));
  if ((safe & kSafeOn) == 0) return 0;
  if ((safe & kSafeWrite) == 0) return kErrDenied;
  return InsideFolder(path, RegRead(kRegSession, kSlotDefaultFolder)) ? 0 : kErrDenied;
}

// Reads at most `length` bytes (all that are left when negative) from the stream's
// position into a new scratch entry. 146 past 65,535 bytes, 145 past the free scratch
// space.
RuntimeError ReadInto(std::FILE* f, int64_t length, StrDesc* out) {
  const ScratchSpace space = ScratchFree();
  if (length > static_cast<int64_t>(kMaxStrLen)) return kErrTooLong;
  if (length > static_cast<int64_t>(space.len)) return kErrOutOfMemory;
  // To the end: one byte more than a string can hold tells an overlong file.
  const uint32_t limit = space.len < kMaxStrLen + 1 ? space.len : kMaxStrLen + 1;
  const size_t want = length < 0 ? limit : static_cast<size_t>(length);
  const size_t got = want > 0 ? std::fread(space.ptr, 1, want, f) : 0;
  if (length < 0 && got == limit) {
    if (got > kMaxStrLen) return kErrTooLong;
    if (std::fgetc(f) != EOF) return kErrOutOfMemory;
  }
  if (RuntimeError e = ScratchPush(StrMake(space.ptr, got))) return e;
  *out = ScratchTop();
  return 0;
}

// READ$ of a file by name: the bytes from `offset` for `length` (the rest when
// negative); the empty string when the file cannot be read.
RuntimeError ReadNamed(StrDesc name, int64_t offset, int64_t length, StrDesc* out) {
  *out = StrLit("");
  if (offset < 0) return 0;
  ScratchScope scope;
  const StrDesc path = PathExpand(name);
  if (!path.ok() || path.len == 0) return 0;
  std::FILE* f = std::fopen(NativePathExisting(path).c_str(), "rb");
  if (f == nullptr) return 0;
  struct stat st = {};
  if (::fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode) ||
      std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) {
    std::fclose(f);
    return 0;
  }
  StrDesc bytes;
  const RuntimeError rc = ReadInto(f, length, &bytes);
  std::fclose(f);
  if (rc != 0) return rc;
  *out = scope.Return(bytes);
  return StrErrorOf(*out);
}

// READ$ of an open handle: `length` bytes at `offset` (-1: the current position), or
// with length 0 the end-of-file mark when the stream is at its end.
RuntimeError ReadHandle(uint16_t handle, int64_t offset, int64_t length, StrDesc* out) {
  *out = StrLit("");
  std::FILE* f = FileHandleStream(handle);
  if (f == nullptr) return 0;
  if (offset >= 0) {
    if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return 0;
  } else {
    // Needed between a write and a read on a stream open for update; a stream that
    // cannot seek reads where it is.
    std::fseek(f, 0, SEEK_CUR);
  }
  if (length == 0) {
    const int c = std::fgetc(f);
    if (c == EOF) {
      std::clearerr(f);
      *out = StrMake(&kEofMark, 1);
    } else {
      std::ungetc(c, f);
    }
    return 0;
  }
  ScratchScope scope;
  StrDesc bytes;
  const RuntimeError rc = ReadInto(f, length, &bytes);
  std::clearerr(f);
  if (rc != 0) return rc;
  *out = scope.Return(bytes);
  return StrErrorOf(*out);
}

// Writes all of `text` to the stream; 131 when fewer bytes went out.
RuntimeError WriteAll(std::FILE* f, StrDesc text) {
  const size_t put = text.len > 0 ? std::fwrite(text.ptr, 1, text.len, f) : 0;
  const bool flushed = std::fflush(f) == 0;
  return put == text.len && flushed ? 0 : kErrFileIo;
}

// WRITE to a named file at `position`. Returns the result code.
RuntimeError WriteNamed(StrDesc name, int64_t position, StrDesc text) {
  const StrDesc path = PathExpand(name);
  if (!path.ok()) return StrErrorOf(path);
  if (path.len == 0) return kErrData;
  // A variable file is kept in the default folder, so that is where it is checked.
  const StrDesc target =
      position == kWriteVariables ? PathJoin(RegRead(kRegSession, kSlotDefaultFolder), path) : path;
  if (SafeWrite(target) != 0) return ErrorDetail(kErrDenied, name);
  if (position == kWriteVariables) return VarFileSave(name, text);
  const char* mode = "r+b";
  if (position == kWriteCreate) mode = "wb";
  if (position == kWriteAppend) mode = "ab";
  if (position < kWriteCreate) return kErrFileIo;
  std::FILE* f = std::fopen(NativePathExisting(path).c_str(), mode);
  if (f == nullptr) return position >= 0 ? kErrFileNotFound : kErrFileIo;
  RuntimeError rc = 0;
  if (position >= 0 && std::fseek(f, static_cast<long>(position), SEEK_SET) != 0) rc = kErrFileIo;
  if (rc == 0) rc = WriteAll(f, text);
  if (std::fclose(f) != 0 && rc == 0) rc = kErrFileIo;
  return rc;
}

// WRITE to an open handle at `position` (negative: the current position).
RuntimeError WriteHandle(uint16_t handle, int64_t position, StrDesc text) {
  std::FILE* f = FileHandleStream(handle);
  if (f == nullptr) return kErrFileNumber;
  if (position >= 0) {
    if (std::fseek(f, static_cast<long>(position), SEEK_SET) != 0) return kErrFileIo;
  } else {
    std::fseek(f, 0, SEEK_CUR);  // a stream that cannot seek writes where it is
  }
  return WriteAll(f, text);
}

}  // namespace

// --- The handle table ---------------------------------------------------------------

uint16_t FileHandleOpen(StrDesc name, uint16_t flags) {
  RuntimeError rc = 0;
  if (!name.ok() || name.len == 0 || name.len >= kFileNameMax) {
    rc = kErrData;
  } else if (KeywordIs(name, "CON")) {
    return (flags & 0x1F) == kHandleWrite ? 1 : 0;
  } else {
    // Streams left open when the session closes are closed with it.
    RuntimeOnClose(&BuiltinFilesReset);
    char mode[4] = {};
    mode[0] = (flags & kHandleWrite) != 0 ? 'w' : ((flags & kHandleAppend) != 0 ? 'a' : 'r');
    mode[1] = 'b';
    mode[2] = (flags & kHandleNoUpdate) != 0 ? '\0' : '+';
    const std::string native = NativePathExisting(name);
    std::FILE* f = std::fopen(native.c_str(), mode);
    if (f == nullptr && (flags & kHandleNoUpdate) == 0) {
      if (std::FILE* made = std::fopen(native.c_str(), "w+")) std::fclose(made);
      f = std::fopen(native.c_str(), mode);
    }
    if (f == nullptr) {
      rc = kErrFileNotFound;
    } else {
      for (uint16_t h = kFirstOpenHandle; h < kFileHandles; ++h) {
        if (g_streams[h] == nullptr) {
          g_streams[h] = f;
          return h;
        }
      }
      std::fclose(f);
      rc = kErrDataBounds;
    }
  }
  if ((flags & kHandleQuiet) != 0) return rc;
  if (name.ok()) ErrorDetail(rc, name, true);
  return kErrAnonymous;
}

void FileHandleClose(uint16_t handle) {
  if (handle < kFirstOpenHandle || handle >= kFileHandles || g_streams[handle] == nullptr) return;
  std::fclose(g_streams[handle]);
  g_streams[handle] = nullptr;
}

std::FILE* FileHandleStream(uint16_t handle) {
  switch (handle) {
    case 0: return stdin;
    case 1: return stdout;
    case 2: return stderr;
    default: return handle < kFileHandles ? g_streams[handle] : nullptr;
  }
}

void BuiltinFilesReset() {
  for (uint16_t h = kFirstOpenHandle; h < kFileHandles; ++h) FileHandleClose(h);
}

void BuiltinSetFileLengthHook(FileLengthHook* hook) { HookInstall(kHookFileLength, hook); }

// --- The functions --------------------------------------------------------------------

// FN#FLEN(file name): the data layer's size for one of its files, else the size in
// bytes of the file the name (references expanded) names; 0 when there is none.
RuntimeError FnFileLen(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, 1)) return e;
  StrDesc name;
  if (RuntimeError e = ArgString(call, 1, StrLit(""), &name)) return e;
  ScratchScope scope;
  const StrDesc copy = StrCopy(name);
  if (auto* hook = HookGet(kHookFileLength)) {
    int64_t size = 0;
    const RuntimeError rc = hook(copy, &size);
    if (rc == 0) return ReturnNumber(call, scope, FixedFromInt(size));
    if (rc != kVarHookDeclined) return rc;
  }
  const StrDesc path = PathExpand(copy);
  if (!path.ok()) return StrErrorOf(path);
  return ReturnNumber(call, scope, FixedFromInt(path.len > 0 ? FileSize(path) : 0));
}

// READ$(file name or handle; [offset]; [length]): bytes of a file (references in the
// name expanded) from the offset (0 when absent) for length bytes (the rest when
// absent); of a handle at the offset (the current position when absent), or with
// length 0 the end-of-file mark 0x1A when it is at its end. Anything that cannot be
// read gives the empty string; a result past 65,535 bytes is 146.
RuntimeError FnRead(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 1, 3)) return e;
  const bool handle = ArgGiven(call, 1) && ArgKind(call, 1) == kKindNumber;
  int64_t offset = 0;
  int64_t length = -1;
  if (RuntimeError e = ArgWhole(call, 2, handle ? -1 : 0, &offset)) return e;
  if (RuntimeError e = ArgWhole(call, 3, -1, &length)) return e;
  if (ArgGiven(call, 3) && length < 0) return FnReturnString(call, StrLit(""));
  ScratchScope scope;
  StrDesc bytes;
  if (handle) {
    int16_t h = 0;
    if (RuntimeError e = ArgInt(call, 1, 0, &h)) return e;
    if (RuntimeError e = ReadHandle(static_cast<uint16_t>(h), offset, length, &bytes)) return e;
  } else {
    StrDesc name;
    if (RuntimeError e = ArgString(call, 1, StrLit(""), &name)) return e;
    if (RuntimeError e = ReadNamed(name, offset, length, &bytes)) return e;
  }
  return ReturnString(call, scope, bytes);
}

// WRITE(file name or handle; position; text): the text written at the position, and
// the result code as a number: 0, 131 when not all of it was written, 164 when a file
// to write into at an offset does not exist, 151 for a handle that is not open, 175
// when _SAFE forbids it (the name in the detail). For a name: -1 appends, -3 makes the
// file anew, -2 saves the variables named by the text's comma list into that variable
// file, and any other position writes at that offset of the existing file. For a
// handle, a negative position is the current one.
RuntimeError FnWrite(FnCall& call) {
  if (RuntimeError e = ArgCheckCount(call, 3, 3)) return e;
  int64_t position = 0;
  StrDesc text;
  if (RuntimeError e = ArgWhole(call, 2, 0, &position)) return e;
  if (RuntimeError e = ArgString(call, 3, StrLit(""), &text)) return e;
  ScratchScope scope;
  RuntimeError rc = 0;
  if (ArgGiven(call, 1) && ArgKind(call, 1) == kKindNumber) {
    int16_t h = 0;
    if (RuntimeError e = ArgInt(call, 1, 0, &h)) return e;
    rc = WriteHandle(static_cast<uint16_t>(h), position, text);
  } else {
    StrDesc name;
    if (RuntimeError e = ArgString(call, 1, StrLit(""), &name)) return e;
    // Both are views into the argument stack, which saving variables may move.
    const StrDesc name_copy = StrCopy(name);
    const StrDesc text_copy = StrCopy(text);
    if (!name_copy.ok() || !text_copy.ok()) return kErrOutOfMemory;
    rc = WriteNamed(name_copy, position, text_copy);
  }
  return ReturnNumber(call, scope, FixedFromInt(rc));
}

}  // namespace velora
