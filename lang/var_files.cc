#include "lang/var_files.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "lang/expr.h"
#include "lang/expr_internal.h"
#include "lang/numbers.h"
#include "runtime/error_codes.h"
#include "runtime/errors.h"
#include "runtime/file_replace.h"
#include "runtime/fixed_number.h"
#include "runtime/item_list.h"
#include "runtime/native_path.h"
#include "runtime/registers.h"
#include "runtime/scratch.h"
#include "runtime/strings.h"

namespace velora {
namespace {

constexpr char kRegisterPrefix[] = "_$(";

bool IsRegisterName(StrDesc s) { return s.len >= 3 && std::memcmp(s.ptr, kRegisterPrefix, 3) == 0; }

// The new text of the file: entries after the first are preceded by ';'.
class EntryText {
 public:
  RuntimeError Write(StrDesc entry) {
    if (!entry.ok()) return StrErrorOf(entry);
    if (!text_.empty()) text_.push_back(';');
    text_.append(entry.view());
    return kOk;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The names already written, as views into texts that outlive the save.
struct KeySet {
  StrDesc* keys = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;

  bool Has(StrDesc k) const {
    for (uint32_t i = 0; i < count; ++i) {
      if (StrEqual(keys[i], k)) return true;
    }
    return false;
  }
  void Add(StrDesc k) {
    if (count < capacity) keys[count++] = k;
  }
};

// The name of an entry of the old text: the text before its first '='; for a register
// entry "_$(r;s;'text')" its first two ';' items, "_$(r;s".
StrDesc OldEntryKey(StrDesc entry) {
  if (IsRegisterName(entry) && ItemCount(entry, ';') >= 3) {
    const StrDesc first = ItemGet(entry, ';', 1);
    const StrDesc second = ItemGet(entry, ';', 2);
    return StrMake(entry.ptr, static_cast<size_t>(second.ptr + second.len - first.ptr));
  }
  const uint16_t eq = StrFind(entry, '=');
  return eq == kNotFound ? entry : StrMake(entry.ptr, eq);
}

// The entry of a listed name with its current value, pushed; its key in *key.
StrDesc ListedEntry(StrDesc name, StrDesc* key) {
  if (IsRegisterName(name)) {
    // "_$(r;s)": register r slot s (the stack top for registers of 30 and above).
    *key = name.ptr[name.len - 1] == ')' ? StrMake(name.ptr, name.len - 1u) : name;
    const StrDesc inner = StrMake(key->ptr + 3, key->len - 3u);
    const int16_t reg = ExprInt(ItemGet(inner, ';', 1));
    const int16_t slot = ExprInt(ItemGet(inner, ';', 2));
    if (reg < 0 || slot < 0) return StrError(kErrSyntax);
    const StrDesc value = reg < 30 ? RegRead(static_cast<uint16_t>(reg), static_cast<uint16_t>(slot))
                                   : RegPeek(static_cast<uint16_t>(reg));
    const StrDesc quoted = StrQuote(value, '\'');
    return StrConcat(StrConcat(StrConcat(*key, StrLit(";")), quoted), StrLit(")"));
  }
  *key = name;
  const RuntimeError kind = ExprEval(name);
  if (kind > kExprString) return StrError(kind);
  const StrDesc value = kind == kExprString
                            ? StrQuote(ScratchTop(), '\'')
                            : NumberToText(FixedRead(ScratchTop()), static_cast<uint16_t>(FixedPrecision()));
  return StrConcat(StrConcat(name, StrLit("=")), value);
}

// The end of the old entry that starts at `start`: the next ';' outside quotes, or
// for a register entry the ';' after the item holding its closing ')'.
uint32_t OldEntryEnd(StrDesc old, uint32_t start) {
  const bool reg = IsRegisterName(StrMake(old.ptr + start, old.len - start));
  uint32_t i = start;
  bool closed = !reg;
  while (i < old.len) {
    const char c = old.ptr[i];
    if (c == '\'' || c == '"') {
      const void* q = i + 1 < old.len ? std::memchr(old.ptr + i + 1, c, old.len - i - 1) : nullptr;
      i = q == nullptr ? old.len : static_cast<uint32_t>(static_cast<const char*>(q) - old.ptr) + 1;
      continue;
    }
    if (c == ')') closed = true;
    if (c == ';' && closed) return i;
    ++i;
  }
  return old.len;
}

RuntimeError SaveEntries(StrDesc names, StrDesc old, EntryText* writer) {
  KeySet written;
  written.capacity = ItemCount(names, ',') + ItemCount(old, ';') + 1u;
  // Scratch entries are aligned to 4 bytes only.
  char* room = ScratchReserve(written.capacity * sizeof(StrDesc) + alignof(StrDesc));
  if (room == nullptr) return kErrOutOfMemory;
  const uintptr_t at = reinterpret_cast<uintptr_t>(room);
  written.keys = reinterpret_cast<StrDesc*>((at + alignof(StrDesc) - 1) & ~(uintptr_t{alignof(StrDesc)} - 1));

  const uint16_t listed = ItemCount(names, ',');
  for (uint16_t n = 1; n <= listed; ++n) {
    const StrDesc name = StrTrim(ItemGet(names, ',', n), 3);
    if (name.len == 0) continue;
    ScratchScope scope;
    StrDesc key;
    const StrDesc entry = ListedEntry(name, &key);
    if (!entry.ok()) return StrErrorOf(entry);
    if (written.Has(key)) continue;
    if (RuntimeError e = writer->Write(entry)) return e;
    written.Add(key);
  }
  for (uint32_t start = 0; start < old.len;) {
    const uint32_t end = OldEntryEnd(old, start);
    const StrDesc entry = StrMake(old.ptr + start, end - start);
    start = end + 1;
    if (entry.len == 0) continue;
    const StrDesc key = OldEntryKey(entry);
    if (written.Has(key)) continue;
    if (RuntimeError e = writer->Write(entry)) return e;
    written.Add(key);
  }
  return kOk;
}

}  // namespace

RuntimeError VarFileLoad(StrDesc path, bool must_exist) { return ExprFile(path, must_exist); }

RuntimeError VarFileSave(StrDesc path, StrDesc names) {
  if (!path.ok()) return StrErrorOf(path);
  if (!names.ok()) return StrErrorOf(names);
  ScratchScope scope;
  // Both may be views of registers, which evaluating the values can move.
  const StrDesc path_copy = StrCopy(path);
  const StrDesc names_copy = StrCopy(names);
  const StrDesc resolved = expr_internal::ExprFilePath(path_copy);
  if (!resolved.ok()) return StrErrorOf(resolved);
  StrDesc old = StrLit("");
  RuntimeError rc = expr_internal::ExprFileText(resolved, &old);
  if (rc == kErrFileNotFound) {
    // Only a file that is not there starts empty: one that cannot be read would be
    // replaced by the listed names alone.
    struct stat st;
    rc = ::lstat(NativePathExisting(resolved).c_str(), &st) == 0 ? kErrFileIo : kOk;
    old = StrLit("");
  }
  // The new text is whole before the file is touched, and replaces it in one step:
  // on any failure the old file stays as it was, mode and all.
  const bool existed = rc == kOk && old.len > 0;
  EntryText text;
  if (rc == kOk) rc = SaveEntries(names_copy, old, &text);
  // Nothing to write and nothing there: no empty file is made.
  if (rc == kOk && text.text().empty() && !existed) return ExprFile(path_copy, true);
  if (rc == kOk && (rc = FileReplace(resolved, text.text())) != kOk) ErrorDetailClear();  // named below
  if (rc == kOk) return ExprFile(path_copy, true);
  if (IsError(rc)) {
    ErrorRaise(rc, kSubExpExec);
    ErrorDetail(rc, resolved, true);
  }
  return rc;
}

}  // namespace velora
