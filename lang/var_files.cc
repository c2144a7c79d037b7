#include "lang/var_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "lang/expr.h"
#include "lang/expr_internal.h"
#include "lang/numbers.h"
#include "runtime/errors.h"
#include "runtime/files.h"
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

// Appends entries to the file, creating it with the first one; entries after the
// first are preceded by ';'.
class EntryWriter {
 public:
  explicit EntryWriter(StrDesc path) : path_(path) {}
  ~EntryWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  EntryWriter(const EntryWriter&) = delete;
  EntryWriter& operator=(const EntryWriter&) = delete;

  RuntimeError Write(StrDesc entry) {
    if (fd_ < 0) {
      fd_ = ::open(NativePathExisting(path_).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd_ < 0) return 131;
    } else if (!Put(";", 1)) {
      return 131;
    }
    return Put(entry.ptr, entry.len) ? 0 : 131;
  }

 private:
  bool Put(const char* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd_, p, n);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  StrDesc path_;
  int fd_ = -1;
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
    if (reg < 0 || slot < 0) return StrError(147);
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

RuntimeError SaveEntries(StrDesc path, StrDesc names, StrDesc old) {
  KeySet written;
  written.capacity = ItemCount(names, ',') + ItemCount(old, ';') + 1u;
  // Scratch entries are aligned to 4 bytes only.
  char* room = ScratchReserve(written.capacity * sizeof(StrDesc) + alignof(StrDesc));
  if (room == nullptr) return 145;
  const uintptr_t at = reinterpret_cast<uintptr_t>(room);
  written.keys = reinterpret_cast<StrDesc*>((at + alignof(StrDesc) - 1) & ~(uintptr_t{alignof(StrDesc)} - 1));
  EntryWriter writer(path);

  const uint16_t listed = ItemCount(names, ',');
  for (uint16_t n = 1; n <= listed; ++n) {
    const StrDesc name = StrTrim(ItemGet(names, ',', n), 3);
    if (name.len == 0) continue;
    ScratchScope scope;
    StrDesc key;
    const StrDesc entry = ListedEntry(name, &key);
    if (!entry.ok()) return StrErrorOf(entry);
    if (written.Has(key)) continue;
    if (RuntimeError e = writer.Write(entry)) return e;
    written.Add(key);
  }
  for (uint32_t start = 0; start < old.len;) {
    const uint32_t end = OldEntryEnd(old, start);
    const StrDesc entry = StrMake(old.ptr + start, end - start);
    start = end + 1;
    if (entry.len == 0) continue;
    const StrDesc key = OldEntryKey(entry);
    if (written.Has(key)) continue;
    if (RuntimeError e = writer.Write(entry)) return e;
    written.Add(key);
  }
  return 0;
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
  if (rc == 164) {
    old = StrLit("");
    rc = 0;
  }
  if (rc == 0 && FileExists(resolved) == 0 && RemoveFile(resolved) != 0) rc = 131;
  if (rc == 0) rc = SaveEntries(resolved, names_copy, old);
  if (rc == 0) return ExprFile(path_copy, true);
  if (rc >= 128) {
    ErrorRaise(rc, kSubExpExec);
    ErrorDetail(rc, resolved, true);
  }
  return rc;
}

}  // namespace velora
